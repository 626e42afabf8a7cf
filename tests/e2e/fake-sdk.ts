// A fake Android SDK made by the test: avdmanager and sdkmanager print the real tools' listings (an
// AVD that could not be loaded, an older sdkmanager's progress bar ending in a bare carriage return),
// avdmanager records the devices it creates, the emulator marks its device as running, adb lists it,
// names it, kills it and records the packages it installs.
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import type { Lumavrik } from './fixtures';

function script(file: string, body: string): void {
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, `#!/bin/sh\n${body}`);
  chmodSync(file, 0o755);
}

export function fakeSdk(lumavrik: Lumavrik): { sdk: string; state: string } {
  const sdk = join(lumavrik.home, 'sdk');
  const state = join(lumavrik.home, 'sdk-state');
  mkdirSync(state, { recursive: true });
  script(
    join(sdk, 'cmdline-tools/latest/bin/avdmanager'),
    `case "$1 $2" in
  "list avd") printf 'Available Android Virtual Devices:\\n    Name: Pixel_7\\n  Device: pixel_7 (Google)\\n  Target: Google Play (Google Inc.)\\n---------\\n    Name: Tablet\\n  Device: Nexus 10 (Google)\\n\\nThe following Android Virtual Devices could not be loaded:\\n    Name: Broken\\n    Path: /home/u/.android/avd/Broken.avd\\n   Error: Missing system image for Google Play arm64-v8a Broken.\\n' ;;
  "list device") printf 'Available devices definitions:\\nid: 0 or "pixel_7"\\n    Name: Pixel 7\\n---------\\nid: 1 or "Nexus 10"\\n    Name: Nexus 10\\n---------\\nid: 2 or "4in WVGA (Nexus S)"\\n    Name: 4" WVGA (Nexus S)\\n' ;;
  "create avd") for a in "$@"; do printf '%s|' "$a"; done > '${state}/created' ;;
esac
`,
  );
  script(
    join(sdk, 'cmdline-tools/latest/bin/sdkmanager'),
    `printf '[=========                              ] 25%% Fetch remote repository...       \\r[=======================================] 100%% Computing updates...             \\rInstalled packages:\\n  system-images;android-34;google_apis_playstore;x86_64 | 2 | Google Play Intel x86_64 Atom System Image | x\\n\\nAvailable Packages:\\n  system-images;android-34;google_apis;arm64-v8a | 14 | Google APIs ARM 64 v8a System Image\\n'\n`,
  );
  script(join(sdk, 'emulator/emulator'), `echo "$2" > '${state}/running'\n`);
  script(
    join(sdk, 'platform-tools/adb'),
    `s='${state}'
case "$1" in
  devices) echo 'List of devices attached'; [ -f "$s/running" ] && printf 'emulator-5554\\tdevice\\n'; echo; exit 0 ;;
esac
case "$3 $4" in
  "emu avd") [ -f "$s/running" ] || exit 1; printf '%s\\r\\nOK\\r\\n' "$(cat "$s/running")" ;;
  "emu kill") rm -f "$s/running"; printf 'OK: killing emulator, bye bye\\r\\n' ;;
  "install -r") echo "$5" >> "$s/installed"; echo Success ;;
  *) exit 1 ;;
esac
`,
  );
  return { sdk, state };
}
