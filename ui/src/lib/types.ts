// Records exchanged with the program. Keys are the program's JSON keys.

export type SystemId = string;

export interface Game {
  id: number;
  path: string;
  system: SystemId;
  title: string;
  cover_path?: string | null;
  /** Modification time of the cover file (milliseconds), in the list form of list_games. */
  cover_version?: number | null;
  metadata_checked?: boolean;
  favorite?: boolean;
  play_count?: number;
  play_time_secs?: number;
  last_played?: number | null;
  added_at?: number | null;
  kind?: 'gamecube' | 'wii' | null;
  game_id?: string | null;
  size_bytes?: number | null;
  missing?: boolean;
  title_locked?: boolean;
  rating?: number | null;
  notes?: string | null;
  tags?: string[] | null;
  launch_args?: string | null;
  resolution?: string | null;
  year?: number | null;
  genres?: string | null;
  developer?: string | null;
  summary?: string | null;
}

/** What the program tells of the whole library while only its first screenful is in the page. */
export interface LibraryOverview {
  total: number;
  /** Games of each system that has some. */
  bySystem: Record<SystemId, number>;
  missing: number;
  /** The rows above the list over the whole library: the latest played and the latest added games
   *  whose file is present (none when the program could not say). */
  lastPlayed: Game[] | null;
  lastAdded: Game[] | null;
}

export interface SystemInfo {
  id: SystemId;
  label: string;
  emulator: string;
  extensions?: string[];
  can_install: boolean;
  experimental: boolean;
  download_page: string;
  display_cli?: boolean;
  bios_files: string[];
}

export interface Settings {
  folders?: string[] | null;
  dolphin_path?: string | null;
  melonds_path?: string | null;
  switch_path?: string | null;
  engine_paths?: Record<string, string> | null;
  dolphin_args?: string | null;
  melonds_args?: string | null;
  switch_args?: string | null;
  engine_args?: Record<string, string> | null;
  fullscreen?: boolean;
  resolution_preset?: string | null;
  resolution_custom?: number | null;
  vsync?: boolean | null;
  speed_limit_percent?: number | null;
  aspect_ratio?: string | null;
  disable_sdl_tweaks?: boolean;
  sdl_mappings?: string | null;
  sdl_mappings_file?: string | null;
  bios_dirs?: Record<string, string> | null;
  backup_keep?: number | null;
  close_to_tray?: boolean;
  disable_watch?: boolean;
  igdb_client_id?: string | null;
  igdb_client_secret?: string | null;
  thegamesdb_api_key?: string | null;
  android_sdk_path?: string | null;
  android_cold_boot?: boolean;
  theme?: string | null;
  language?: string | null;
  accent?: string | null;
  auto_update?: boolean | null;
  auto_scan?: boolean | null;
  auto_scan_minutes?: number | null;
  gamepad_deadzone?: number | null;
  gamepad_swap_ab?: boolean | null;
  confirm_before_launch?: boolean | null;
  [key: string]: unknown;
}

export interface ScanReport {
  added: number;
  known: number;
  skipped: number;
  missing_files: number;
  missing_folders: string[];
  /** The ids of the games the scan changed in the list (added, flagged, their facts rewritten); null
   *  when it could not name them all. */
  changed?: number[] | null;
}

export interface MetadataReport {
  updated: number;
  failed: number;
  [key: string]: unknown;
}

export interface PlaySession {
  started_at: number;
  secs: number;
}

export interface LibraryStats {
  total: number;
  favorites: number;
  missing: number;
  play_time_secs: number;
  total_size_bytes: number;
  by_system: [SystemId, number][];
  top_played: [string, number][];
  time_by_system: [SystemId, number][];
}

export interface DetectedEngine {
  system: SystemId;
  path?: string;
  [key: string]: unknown;
}

export interface InstallStatus {
  system: SystemId;
  status: 'start' | 'skipped' | 'ok' | 'error';
  message: string;
}

export interface EngineUpdateInfo {
  installed?: string | null;
  latest: string;
  update_available: boolean;
}

export interface BiosStatus {
  required?: string[];
  dir?: string | null;
  found: string[];
  missing: string[];
  /** A file found for each hint of `found`, in its order. */
  found_files?: string[];
}

export interface SwitchKeysStatus {
  found: boolean;
  path?: string | null;
}

export interface BackupInfo {
  name: string;
  size_bytes: number;
  [key: string]: unknown;
}

export interface MonitorInfo {
  name: string;
  width: number;
  height: number;
  scale_factor?: number;
  refresh_hz?: number | null;
}

export interface DisplayInfo {
  monitors: MonitorInfo[];
  max_refresh_hz?: number | null;
}

export interface Avd {
  name: string;
  target?: string | null;
  device?: string | null;
  [key: string]: unknown;
}

export interface DeviceDefinition {
  id: string;
  name: string;
  [key: string]: unknown;
}

export interface SystemImage {
  package: string;
  description: string;
  installed: boolean;
  host_compatible: boolean;
  [key: string]: unknown;
}

/** [UTC day "YYYY-MM-DD", seconds played that day] */
export type DayPlaytime = [string, number];

export type ToastKind = 'info' | 'success' | 'warn' | 'error';

export interface Toast {
  id: number;
  message: string;
  kind: ToastKind;
}

// Event payloads.
export interface GameStartedPayload {
  game_id: number;
}
export interface GameExitedPayload {
  game_id: number;
  secs: number;
  failed: boolean;
  detail: string;
}
export interface ScanProgressPayload {
  count: number;
  file: string;
}
export interface MetadataProgressPayload {
  done: number;
  total: number;
  title: string;
}
