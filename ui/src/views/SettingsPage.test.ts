import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import SettingsPage from './SettingsPage.svelte';
import { store } from '../lib/store.svelte';
import { fakeProgram, freshPage, game, type FakeProgram } from '../test/backend';
import { render, cleanup, type Mounted } from '../test/mount';
import type { BackupInfo, Settings } from '../lib/types';

let p: FakeProgram;

async function open(
  settings: Settings = {},
  setup: (p: FakeProgram) => void = () => {},
  init: Parameters<typeof fakeProgram>[0] = {},
): Promise<Mounted> {
  p = fakeProgram({ ...init, settings: { folders: [], language: 'fr', ...settings } });
  setup(p);
  return render(SettingsPage);
}

const toasts = () => store.toasts.map((x) => [x.kind, x.message]);
const checkbox = (m: Mounted, text: string) =>
  [...m.target.querySelectorAll('label.check')]
    .find((l) => l.textContent!.includes(text))!
    .querySelector<HTMLInputElement>('input')!;

beforeEach(() => freshPage());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  freshPage();
});

describe('settings page: controls', () => {
  it('shows the stored values', async () => {
    const m = await open({ disable_watch: true, fullscreen: true, auto_update: false, auto_scan_minutes: 15, backup_keep: 4 });
    expect(checkbox(m, 'Surveiller les dossiers').checked).toBe(false);
    expect(checkbox(m, 'Lancer les jeux en plein écran').checked).toBe(true);
    expect(checkbox(m, 'Vérifier les mises à jour automatiquement').checked).toBe(false);
    expect(checkbox(m, 'Fermer dans la barre système').checked).toBe(false);
    expect(checkbox(m, 'Rescan automatique').value).toBe('15');
    expect(checkbox(m, 'Sauvegardes conservées').value).toBe('4');
  });

  it.each<[string, Settings, boolean, keyof Settings, unknown]>([
    ['Surveiller les dossiers', {}, false, 'disable_watch', true],
    ['Surveiller les dossiers', { disable_watch: true }, true, 'disable_watch', false],
    ['Vérifier les mises à jour automatiquement', {}, false, 'auto_update', false],
    ['Fermer dans la barre système', {}, true, 'close_to_tray', true],
    ['Lancer les jeux en plein écran', {}, true, 'fullscreen', true],
    ['Scanner la bibliothèque au démarrage', {}, true, 'auto_scan', true],
    ['Android : cold boot (-no-snapshot)', {}, true, 'android_cold_boot', true],
  ])('"%s" from %o set to %s stores %s = %s, with the saved mark', async (label, initial, checked, key, want) => {
    const m = await open(initial);
    expect(checkbox(m, label).checked).toBe(!checked);
    await m.change(checkbox(m, label), checked);
    expect(p.settings[key]).toBe(want);
    expect(m.q('.page-header .saved')).not.toBeNull();
  });

  it('sends a typed number as typed and restarts the rescan timer', async () => {
    const m = await open({ folders: ['/jeux'] });
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] });
    await m.change(checkbox(m, 'Rescan automatique'), '1440');
    expect(p.settings.auto_scan_minutes).toBe(1440);
    await m.change(checkbox(m, 'Sauvegardes conservées'), '100');
    expect(p.settings.backup_keep).toBe(100);
    vi.advanceTimersByTime(1440 * 60_000);
    expect(p.sent('scan_library')).toHaveLength(1);
  });

  // The command bridge refuses the whole record for a number its field cannot hold, in English.
  function refuseLikeTheBridge(p: FakeProgram) {
    p.mem.handle('save_settings', ({ settings }) => {
      const s = settings as Record<string, unknown>;
      for (const key of ['auto_scan_minutes', 'backup_keep']) {
        const v = s[key];
        if (v != null && !(Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 4294967295)) {
          throw `invalid args \`settings\` for command \`save_settings\`: invalid value: ${JSON.stringify(v)}, expected u32`;
        }
      }
      p.settings = s as Settings;
    });
  }

  const RANGE = {
    'Rescan automatique': ['Saisis un nombre entier de 0 à 1\u202f440.', 'Enter a whole number from 0 to 1,440.'],
    'Sauvegardes conservées': ['Saisis un nombre entier de 1 à 100.', 'Enter a whole number from 1 to 100.'],
  };
  it.each<[string, 'Rescan automatique' | 'Sauvegardes conservées', string, boolean]>([
    ['a negative number', 'Rescan automatique', '-5', false],
    ['a fraction', 'Rescan automatique', '2.5', false],
    ['text the field cannot read', 'Rescan automatique', '', true],
    ['more than a day', 'Rescan automatique', '1441', false],
    ['a number wider than the setting', 'Sauvegardes conservées', '99999999999', false],
    ['a fraction', 'Sauvegardes conservées', '0.5', false],
    ['no backup kept', 'Sauvegardes conservées', '0', false],
  ])('%s in "%s" is marked in the page language and blocks no other change', async (_n, label, typed, badInput) => {
    const m = await open({ auto_scan_minutes: 15, backup_keep: 4 }, refuseLikeTheBridge);
    const field = checkbox(m, label);
    const validity = { badInput };
    Object.defineProperty(field, 'validity', { value: validity });
    await m.change(field, typed);
    expect(field.getAttribute('aria-invalid')).toBe('true');
    const message = m.q(`#${field.getAttribute('aria-describedby')}`)!.textContent!;
    expect(message).toBe(RANGE[label][0]);
    expect(toasts()).toEqual([]);

    // Every later change is stored; the refused number never was.
    await m.change(checkbox(m, 'Lancer les jeux en plein écran'), true);
    await m.change(m.q<HTMLSelectElement>('[data-testid="language"]')!, 'en');
    expect(p.settings).toMatchObject({ fullscreen: true, language: 'en', auto_scan_minutes: 15, backup_keep: 4 });
    expect(toasts()).toEqual([]);
    expect(m.q(`#${field.getAttribute('aria-describedby')}`)!.textContent).toBe(RANGE[label][1]);

    // A number it can hold clears the mark and is stored.
    validity.badInput = false;
    await m.change(field, '30');
    expect(field.getAttribute('aria-invalid')).toBeNull();
    expect(m.all('.field-error')).toHaveLength(0);
    expect(p.settings[label === 'Rescan automatique' ? 'auto_scan_minutes' : 'backup_keep']).toBe(30);
  });

  it('an emptied number field goes back to the default', async () => {
    const m = await open({ auto_scan_minutes: 15, backup_keep: 4 }, refuseLikeTheBridge);
    await m.change(checkbox(m, 'Sauvegardes conservées'), '');
    expect(p.settings.backup_keep).toBeNull();
    expect(toasts()).toEqual([]);
  });

  it('a refused save leaves the form showing what is stored and does not ride along with the next one', async () => {
    const m = await open();
    p.mem.handle('save_settings', () => {
      throw 'Écriture impossible';
    });
    await m.change(checkbox(m, 'Lancer les jeux en plein écran'), true);
    expect(toasts()).toEqual([['error', 'Écriture impossible']]);
    expect(checkbox(m, 'Lancer les jeux en plein écran').checked).toBe(false);
    p.mem.handle('save_settings', ({ settings }) => void (p.settings = settings as Settings));
    await m.change(checkbox(m, 'Scanner la bibliothèque au démarrage'), true);
    expect(p.settings.auto_scan).toBe(true);
    expect(p.settings.fullscreen ?? false).toBe(false);
  });

  it('switching the language changes the page before the save answers', async () => {
    const m = await open();
    let release!: () => void;
    p.mem.handle('save_settings', ({ settings }) =>
      new Promise<void>((r) => (release = () => r(void (p.settings = settings as Settings)))),
    );
    await m.change(m.q<HTMLSelectElement>('[data-testid="language"]')!, 'en');
    expect(m.q('h2')!.textContent).toBe('Settings');
    expect(m.text()).toContain('Game folders');
    expect(m.text()).not.toContain('Dossiers de jeux');
    release();
    await m.update();
    expect(p.settings.language).toBe('en');
  });

  it('marks the first accent when none is stored, and applies a chosen one at once', async () => {
    const m = await open();
    const swatches = m.all<HTMLButtonElement>('.swatch');
    expect(swatches.map((s) => s.getAttribute('aria-checked'))).toEqual(['true', 'false', 'false', 'false', 'false', 'false']);
    swatches[3].click();
    // before any answer
    expect(document.documentElement.style.getPropertyValue('--accent')).toBe('#f59e0b');
    await m.update();
    expect(p.settings.accent).toBe('#f59e0b');
    expect(m.all('.swatch.chosen')).toEqual([m.all('.swatch')[3]]);
  });

  it('applies the light theme at once', async () => {
    const m = await open();
    const theme = m.q<HTMLSelectElement>('select[aria-label="Apparence"]')!;
    theme.value = 'light';
    theme.dispatchEvent(new Event('change', { bubbles: true }));
    expect(document.documentElement.dataset.theme).toBe('light');
    await m.update();
    expect(p.settings.theme).toBe('light');
  });

  it('adds a folder from the dialog unless listed, and removes one, both without the saved mark', async () => {
    const m = await open({ folders: ['/jeux'] });
    const answers = ['/jeux', '/roms'];
    p.mem.handleShell('dialog.open', ({ directory }) => (directory ? answers.shift() : null));
    await m.click(/Ajouter un dossier/);
    expect(p.sent('save_settings')).toHaveLength(0);
    await m.click(/Ajouter un dossier/);
    expect(p.settings.folders).toEqual(['/jeux', '/roms']);
    expect(p.sent('scan_library')).toEqual([]);
    await m.click('Retirer');
    expect(p.settings.folders).toEqual(['/roms']);
    expect(m.q('.saved')).toBeNull();
  });

  it('a cancelled folder dialog changes nothing', async () => {
    const m = await open();
    p.mem.handleShell('dialog.open', () => null);
    await m.click(/Ajouter un dossier/);
    expect(p.sent('save_settings')).toEqual([]);
  });

  it('masks the keys until shown and saves them with the button', async () => {
    const m = await open({ igdb_client_id: 'id-1' }, (p) => p.mem.handle('secrets_status', () => 'vault'));
    const fields = m.all<HTMLInputElement>('.key input');
    expect(fields.map((f) => f.type)).toEqual(['password', 'password', 'password']);
    expect(fields.map((f) => f.autocomplete)).toEqual(['off', 'off', 'off']);
    expect(fields[0].value).toBe('id-1');
    expect(m.text()).toContain('Les clés API sont rangées dans le coffre du système.');
    await m.click('Afficher');
    expect(fields.map((f) => f.type)).toEqual(['text', 'text', 'text']);
    fields[2].value = 'tgdb-key';
    fields[2].dispatchEvent(new Event('input', { bubbles: true }));
    await m.update();
    expect(p.sent('save_settings')).toEqual([]); // typing alone does not save
    await m.click('Enregistrer');
    expect(p.settings.thegamesdb_api_key).toBe('tgdb-key');
    expect(m.all('.saved').length).toBeGreaterThan(0);
    await m.click('Masquer');
    expect(fields[0].type).toBe('password');
  });

  it('says when the keys stay in the settings file', async () => {
    const m = await open();
    expect(m.q('[data-testid="vault"]')!.textContent).toContain('Coffre du système indisponible');
  });
});

describe('settings page: saves never revert what changed elsewhere', () => {
  it('a path stored by an install and a folder added by a drop survive a later save', async () => {
    const m = await open({ folders: ['/a'] });
    p.settings.melonds_path = '/data/engines/ds/melonDS';
    p.settings.folders = ['/a', '/dropped'];
    p.settings.bios_dirs = { ps1: '/bios' };
    await m.change(checkbox(m, 'Lancer les jeux en plein écran'), true);
    expect(p.settings).toMatchObject({
      melonds_path: '/data/engines/ds/melonDS',
      folders: ['/a', '/dropped'],
      bios_dirs: { ps1: '/bios' },
      fullscreen: true,
    });
    // and the page now shows the stored folders
    expect(m.all('.folders .path').map((x) => x.textContent)).toEqual(['/a', '/dropped']);
  });

  it('a field edited while a save runs keeps its edit and goes with the next save', async () => {
    const m = await open();
    let release!: () => void;
    p.mem.handle('save_settings', ({ settings }) =>
      new Promise<void>((r) => (release = () => r(void (p.settings = settings as Settings)))),
    );
    await m.change(checkbox(m, 'Lancer les jeux en plein écran'), true);
    const key = m.all<HTMLInputElement>('.key input')[0];
    key.value = 'typed';
    key.dispatchEvent(new Event('input', { bubbles: true }));
    release();
    await m.update();
    expect(key.value).toBe('typed');
    expect(p.settings.igdb_client_id ?? null).toBeNull();
    p.mem.handle('save_settings', ({ settings }) => void (p.settings = settings as Settings));
    await m.click('Enregistrer');
    expect(p.settings).toMatchObject({ fullscreen: true, igdb_client_id: 'typed' });
  });
});

describe('settings page: loading', () => {
  it('a failed settings load shows the error with a retry, and nothing can be saved until it succeeds', async () => {
    let fail = true;
    const m = await open({}, (p) => {
      const get = p.settings;
      p.mem.handle('get_settings', () => {
        if (fail) throw 'Permission non accordée (os error 13)';
        return get;
      });
    });
    expect(m.q('.load-error')!.textContent).toContain('Permission non accordée (os error 13)');
    expect(m.all('label.check')).toHaveLength(0);
    fail = false;
    await m.click(/Réessayer/);
    expect(m.q('.load-error')).toBeNull();
    expect(m.all('label.check').length).toBeGreaterThan(0);
  });

  it('a failed backup listing shows in the banner but the settings still save', async () => {
    const m = await open({}, (p) =>
      p.mem.handle('list_backups', () => {
        throw 'Commande indisponible : list_backups';
      }),
    );
    expect(m.q('.load-error')!.textContent).toContain('Commande indisponible : list_backups');
    await m.change(checkbox(m, 'Lancer les jeux en plein écran'), true);
    expect(p.settings.fullscreen).toBe(true);
  });
});

describe('settings page: dashboard', () => {
  it('shows the totals, the most played games and one bar per day', async () => {
    const m = await open({}, (p) => {
      p.mem.handle('library_stats', () => ({
        total: 12,
        favorites: 3,
        missing: 0,
        play_time_secs: 7500,
        total_size_bytes: 1536,
        by_system: [],
        top_played: [
          ['Zelda', 7000],
          ['Mario', 500],
        ],
        time_by_system: [],
      }));
      p.mem.handle('playtime_by_day', () => [
        ['2024-05-01', 0],
        ['2024-05-02', 3600],
        ['2024-05-03', 1800],
      ]);
    });
    expect(m.q('[data-testid="stats-line"]')!.textContent!.replace(/\s+/g, ' ').trim()).toBe(
      '12 jeux · 3 favoris · 2 h 05 de jeu · Taille totale : 1.5 Ko',
    );
    expect(m.all('.top li').map((l) => l.textContent!.replace(/\s+/g, ' ').trim())).toEqual(['Zelda 1 h 56', 'Mario 8 min']);
    const bars = m.all<HTMLElement>('.chart .bar');
    expect(bars.map((b) => b.style.height)).toEqual(['6%', '100%', '50%']);
    expect(bars[1].title).toBe('2024-05-02 — 1 h 00');
    expect(p.sent('playtime_by_day')).toEqual([{ days: 30 }]);
  });

  it('leaves out the played list and the chart when empty', async () => {
    const m = await open();
    expect(m.q('[data-testid="stats-line"]')).not.toBeNull();
    expect(m.q('.chart')).toBeNull();
    expect(m.text()).not.toContain('Les plus joués');
  });
});

describe('settings page: tools', () => {
  it('exports to the file chosen in the save dialog, and a cancelled dialog does nothing', async () => {
    const m = await open();
    const asked: unknown[] = [];
    const answers: (string | null)[] = ['/tmp/out.json', null, '/tmp/out.csv'];
    p.mem.handleShell('dialog.save', (a) => (asked.push(a), answers.shift()));
    p.mem.handle('export_library', () => 7);
    p.mem.handle('export_csv', () => 2);
    await m.click('Exporter la bibliothèque (JSON)');
    await m.click('Exporter la bibliothèque (JSON)');
    await m.click('Exporter en CSV');
    expect(asked).toEqual([
      { defaultPath: 'lumavrik-library.json', filters: [{ name: 'JSON', extensions: ['json'] }] },
      { defaultPath: 'lumavrik-library.json', filters: [{ name: 'JSON', extensions: ['json'] }] },
      { defaultPath: 'lumavrik-library.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] },
    ]);
    expect(p.sent('export_library')).toEqual([{ path: '/tmp/out.json' }]);
    expect(p.sent('export_csv')).toEqual([{ path: '/tmp/out.csv' }]);
    expect(toasts()).toEqual([
      ['success', '7 jeu(x) exporté(s).'],
      ['success', '2 jeu(x) exporté(s).'],
    ]);
  });

  it('imports, then reloads the games and the page', async () => {
    const m = await open();
    p.mem.handleShell('dialog.open', (a) => (a.directory === false && a.filters ? '/tmp/in.json' : null));
    p.mem.handle('import_library', () => {
      p.games = [game(1), game(2)];
      return 2;
    });
    await m.click('Importer une bibliothèque (JSON)');
    expect(p.sent('import_library')).toEqual([{ path: '/tmp/in.json' }]);
    expect(toasts()).toEqual([['success', '2 jeu(x) importé(s).']]);
    expect(store.games.map((g) => g.id)).toEqual([1, 2]);
    expect(m.text()).toContain('2 jeux · 0 favoris');
  });

  it.each([
    ['Retirer les jeux introuvables', 'cleanup_missing', '3 entrée(s) retirée(s).'],
    ['Réafficher les jeux retirés', 'unhide_all_games', '3 jeu(x) restauré(s).'],
  ])('"%s" reports its count', async (label, command, text) => {
    const m = await open();
    p.mem.handle(command, () => 3);
    await m.click(label);
    expect(toasts()).toEqual([['success', text]]);
    expect(p.sent('list_games').length).toBeGreaterThan(0);
  });

  it('a failing tool shows the error', async () => {
    const m = await open();
    p.mem.handle('cleanup_missing', () => {
      throw 'database is locked';
    });
    await m.click('Retirer les jeux introuvables');
    expect(toasts()).toEqual([['error', 'database is locked']]);
  });

  it('fetches the metadata again for every game, with the progress flag on while it runs', async () => {
    const m = await open();
    p.mem.handle('reset_metadata', () => null);
    let during: boolean | null = null;
    p.mem.handle('enrich_missing_metadata', () => {
      during = store.meta.active;
      throw 'réseau indisponible';
    });
    await m.click('Rechercher à nouveau les métadonnées');
    expect(p.sent('reset_metadata')).toEqual([{ gameId: null }]);
    expect(during).toBe(true);
    expect(store.meta.active).toBe(false);
    expect(toasts()).toEqual([['error', 'réseau indisponible']]);
  });

  it('lists duplicates, and removing one hides it and searches again', async () => {
    const m = await open();
    let groups = [[game(1, { title: 'Zelda', path: '/a/zelda.nds' }), game(2, { title: 'The Zelda', path: '/b/zelda.nds' })]];
    p.mem.handle('find_duplicates', () => groups);
    p.mem.handle('hide_game', () => {
      groups = [];
      return null;
    });
    await m.click('Chercher les doublons');
    expect(m.all('.group li').map((l) => l.querySelector('.path')!.textContent!.trim())).toEqual([
      'Zelda — /a/zelda.nds',
      'The Zelda — /b/zelda.nds',
    ]);
    m.q<HTMLButtonElement>('.group li button')!.click();
    await m.update();
    expect(p.sent('hide_game')).toEqual([{ gameId: 1 }]);
    expect(p.sent('find_duplicates')).toHaveLength(2);
    expect(m.text()).toContain('Aucun doublon trouvé.');
  });
});

describe('settings page: backups', () => {
  const BACKUPS: BackupInfo[] = [
    { name: 'lumavrik-saves-20240502-101010.zip', size_bytes: 204800 },
    { name: 'lumavrik-saves-20240501-090000.zip', size_bytes: 1536 },
  ];

  it('lists backups with their size, and restores only on the second click of the same one', async () => {
    const m = await open({}, (p) => {
      p.mem.handle('list_backups', () => BACKUPS);
      p.mem.handle('restore_backup', () => 4);
    });
    expect(m.all('.backups li .path').map((x) => x.textContent!.replace(/\s+/g, ' ').trim())).toEqual([
      'lumavrik-saves-20240502-101010.zip · 200 Ko',
      'lumavrik-saves-20240501-090000.zip · 1.5 Ko',
    ]);
    const restoreButton = (i: number) => m.all<HTMLButtonElement>('.backups li')[i].querySelectorAll('button')[0];
    restoreButton(0).click();
    await m.update();
    expect(restoreButton(0).textContent!.trim()).toBe('Confirmer');
    expect(m.text()).toContain('Restaurer ? Les fichiers actuels sont conservés en .lumavrik-bak.');
    restoreButton(1).click(); // the mark moves
    await m.update();
    expect(restoreButton(0).textContent!.trim()).toBe('Restaurer');
    expect(restoreButton(1).textContent!.trim()).toBe('Confirmer');
    expect(p.sent('restore_backup')).toEqual([]);
    restoreButton(1).click();
    await m.update();
    expect(p.sent('restore_backup')).toEqual([{ name: BACKUPS[1].name }]);
    expect(toasts()).toEqual([['success', '4 fichier(s) restauré(s).']]);
    expect(m.text()).not.toContain('Restaurer ?');
  });

  it('creates a backup and lists again; a failure stays 8 seconds', async () => {
    let list: BackupInfo[] = [];
    const m = await open({}, (p) => p.mem.handle('list_backups', () => list));
    expect(m.text()).toContain("Aucune sauvegarde pour l'instant.");
    p.mem.handle('create_backup', () => {
      list = [BACKUPS[0]];
      return 9;
    });
    await m.click('Sauvegarder maintenant');
    expect(toasts()).toEqual([['success', 'Sauvegarde créée : 9 fichier(s).']]);
    expect(m.all('.backups li')).toHaveLength(1);

    store.toasts = [];
    p.mem.handle('create_backup', () => {
      throw 'Aucune sauvegarde à copier';
    });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await m.click('Sauvegarder maintenant');
    vi.advanceTimersByTime(7999);
    expect(toasts()).toEqual([['error', 'Aucune sauvegarde à copier']]);
    vi.advanceTimersByTime(1);
    expect(store.toasts).toEqual([]);
  });

  it('deletes a backup and lists again', async () => {
    let list = [...BACKUPS];
    const m = await open({}, (p) => p.mem.handle('list_backups', () => list));
    p.mem.handle('delete_backup', ({ name }) => void (list = list.filter((b) => b.name !== name)));
    m.all<HTMLElement>('.backups li')[0].querySelectorAll('button')[1].click();
    await m.update();
    expect(p.sent('delete_backup')).toEqual([{ name: BACKUPS[0].name }]);
    expect(m.all('.backups li')).toHaveLength(1);
  });
});

describe('settings page: log', () => {
  it('shows the log, reads it again and clears it; an empty log says so', async () => {
    let log = '[INFO] un\n[WARN] deux';
    const m = await open({}, (p) => {
      p.mem.handle('get_log', () => log);
      p.mem.handle('clear_log', () => void (log = ''));
    });
    expect(p.sent('get_log')).toEqual([{ lines: 300 }]);
    expect(m.q('[data-testid="log"]')!.textContent).toBe('[INFO] un\n[WARN] deux');
    log += '\n[INFO] trois';
    await m.click(/Actualiser/);
    expect(m.q('[data-testid="log"]')!.textContent).toContain('trois');
    await m.click(/Effacer/);
    expect(m.q('[data-testid="log"]')).toBeNull();
    expect(m.text()).toContain('Le journal est vide.');
  });
});
