// One function per program command the page uses. Each resolves with the command's answer
// and rejects with the program's error text.
import { invoke } from './bridge';
import { gamesFromColumns, type GameColumns } from './game-columns';
import type {
  Avd,
  BackupInfo,
  BiosStatus,
  DayPlaytime,
  DetectedEngine,
  DeviceDefinition,
  DisplayInfo,
  EngineUpdateInfo,
  Game,
  InstallStatus,
  LibraryStats,
  MetadataReport,
  PlaySession,
  ScanReport,
  Settings,
  SwitchKeysStatus,
  SystemId,
  SystemImage,
  SystemInfo,
} from './types';

// Settings and shared services
export const getSettings = () => invoke<Settings>('get_settings');
export const saveSettings = (settings: Settings) => invoke<null>('save_settings', { settings });
export const getLog = (lines = 300) => invoke<string>('get_log', { lines });
export const clearLog = () => invoke<null>('clear_log');
export const logClientError = (message: string) => invoke<null>('log_client_error', { message });
export const openUrl = (url: string) => invoke<null>('open_url', { url });
export const openDataDir = () => invoke<null>('open_data_dir');
export const secretsStatus = () => invoke<'vault' | 'file'>('secrets_status');
export const pickPath = (field: string) => invoke<string | null>('pick_path', { field });

// Library
/** What a page may ask of the game list (the program's optional arguments of list_games). */
export interface ListGamesOptions {
  /** At most this many games. */
  limit?: number;
  /** Only the games after this one in the list's order (title, then id): the next piece of the list. */
  afterTitle?: string;
  afterId?: number;
  /** Only the games up to this one, itself included: with afterTitle/afterId, the piece between two
   *  places of listPlaces. */
  untilTitle?: string;
  untilId?: number;
  /** Only this game: one record, or none when it is hidden or gone. */
  gameId?: number;
  /** "list": what the library views need (no notes, summary or per-game options; the cover's version);
   *  "columns": the same, sent as one array per member and made into records here. */
  fields?: 'list' | 'columns';
  /** The latest played or added first, only such games whose file is present: a row of recent games. */
  order?: 'last_played' | 'added_at';
}
export const listGames = (options: ListGamesOptions = {}) =>
  options.fields === 'columns'
    ? listGameColumns(options).then(gamesFromColumns)
    : invoke<Game[]>('list_games', { ...options });
/** The games in column form, as they came: making them into records is left to the caller. */
export const listGameColumns = (options: Omit<ListGamesOptions, 'fields'> = {}) =>
  invoke<GameColumns>('list_games', { ...options, fields: 'columns' });
/** A game's place in the list's order: its title and id. */
export type ListPlace = [title: string, id: number];
/** The places ending each piece of `every` games of the list (the every-th game, the 2·every-th...),
 *  so that all the pieces can be asked for at once. */
export const listPlaces = (every: number) => invoke<ListPlace[]>('list_games', { every });
export const scanLibrary = () => invoke<ScanReport>('scan_library');
export const listSystems = () => invoke<SystemInfo[]>('list_systems');
export const setFavorite = (gameId: number, favorite: boolean) =>
  invoke<null>('set_favorite', { gameId, favorite });
export const setRating = (gameId: number, rating: number) => invoke<null>('set_rating', { gameId, rating });
export const renameGame = (gameId: number, title: string) => invoke<null>('rename_game', { gameId, title });
export const setNotes = (gameId: number, notes: string | null) => invoke<null>('set_notes', { gameId, notes });
export const setLaunchArgs = (gameId: number, args: string | null) =>
  invoke<null>('set_launch_args', { gameId, args });
export const setGameResolution = (gameId: number, resolution: string | null) =>
  invoke<null>('set_game_resolution', { gameId, resolution });
export const setTags = (gameId: number, tags: string[]) => invoke<string[]>('set_tags', { gameId, tags });
export const hideGame = (gameId: number) => invoke<null>('hide_game', { gameId });
export const unhideAllGames = () => invoke<number>('unhide_all_games');
export const cleanupMissing = () => invoke<number>('cleanup_missing');
export const gameSessions = (gameId: number) => invoke<PlaySession[]>('game_sessions', { gameId });
export const playtimeByDay = (days = 30) => invoke<DayPlaytime[]>('playtime_by_day', { days });
export const libraryStats = () => invoke<LibraryStats>('library_stats');
export const findDuplicates = () => invoke<Game[][]>('find_duplicates');
export const exportLibrary = (path: string) => invoke<number>('export_library', { path });
export const importLibrary = (path: string) => invoke<number>('import_library', { path });
export const exportCsv = (path: string) => invoke<number>('export_csv', { path });
export const addLibraryPath = (path: string) => invoke<string>('add_library_path', { path });
export const revealInFolder = (path: string) => invoke<null>('reveal_in_folder', { path });

// Emulators and play sessions
export const launchGame = (gameId: number) => invoke<null>('launch_game', { gameId });
export const stopGame = (gameId: number) => invoke<null>('stop_game', { gameId });
export const runningGames = () => invoke<number[]>('running_games');
export const enginesStatus = () => invoke<Record<SystemId, boolean>>('engines_status');
export const launchEngine = (system: SystemId) => invoke<null>('launch_engine', { system });
export const applyDetectedEngines = () => invoke<DetectedEngine[]>('apply_detected_engines');
export const vitaInstalled = (gameId: number) => invoke<boolean>('vita_installed', { gameId });
export const installVitaPackage = (gameId: number) => invoke<null>('install_vita_package', { gameId });
export const installEngine = (system: SystemId) => invoke<null>('install_engine', { system });
export const installAllEngines = () => invoke<InstallStatus[]>('install_all_engines');
export const updateEngine = (system: SystemId) => invoke<null>('update_engine', { system });
export const checkEngineUpdate = (system: SystemId) => invoke<EngineUpdateInfo>('check_engine_update', { system });
export const biosStatus = (system: SystemId) => invoke<BiosStatus>('bios_status', { system });
export const setBiosDir = (system: SystemId, dir: string | null) => invoke<null>('set_bios_dir', { system, dir });
export const switchKeysStatus = () => invoke<SwitchKeysStatus>('switch_keys_status');
export const createBackup = () => invoke<number>('create_backup');
export const listBackups = () => invoke<BackupInfo[]>('list_backups');
export const restoreBackup = (name: string) => invoke<number>('restore_backup', { name });
export const deleteBackup = (name: string) => invoke<null>('delete_backup', { name });
export const openBackupsDir = () => invoke<null>('open_backups_dir');

// Shell
export const displayInfo = () => invoke<DisplayInfo>('display_info');

// Metadata and covers
export const enrichMissingMetadata = () => invoke<MetadataReport>('enrich_missing_metadata');
export const setGameCover = (gameId: number, path: string | null) =>
  invoke<string | null>('set_game_cover', { gameId, path });
export const resetMetadata = (gameId: number | null = null) => invoke<null>('reset_metadata', { gameId });

// Android virtual devices
export const listAvds = () => invoke<Avd[]>('list_avds');
export const listDeviceDefinitions = () => invoke<DeviceDefinition[]>('list_device_definitions');
export const listSystemImages = () => invoke<SystemImage[]>('list_system_images');
export const createAvd = (name: string, pkg: string, deviceId: string) =>
  invoke<null>('create_avd', { name, package: pkg, deviceId });
export const deleteAvd = (name: string) => invoke<null>('delete_avd', { name });
export const launchAvd = (name: string) => invoke<null>('launch_avd', { name });
export const runningAvds = () => invoke<string[]>('running_avds');
export const stopAvd = (name: string) => invoke<null>('stop_avd', { name });
export const installApk = (name: string, path: string) => invoke<null>('install_apk', { name, path });
export const installSystemImage = (pkg: string) => invoke<null>('install_system_image', { package: pkg });
