// The settings record as a page edits it. `value` is what the user sees; a save reads the record
// afresh and sends it with this page's edits only (see settings-merge.ts), so the form never
// writes back a value that changed elsewhere since it was loaded.
import { getSettings, saveSettings } from './commands';
import { reloadSettings } from './store.svelte';
import { sameValue, withEdits } from './settings-merge';
import type { Settings } from './types';

const copy = <T>(v: T): T => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

export class SettingsForm {
  value = $state<Settings | null>(null);
  // The record the form's unedited fields stand for.
  #base: Settings | null = null;
  #queue: Promise<unknown> = Promise.resolve();

  /** Loads the form from the program (and applies the record to the page). */
  async load(): Promise<Settings> {
    const s = await reloadSettings();
    this.#base = copy(s);
    this.value = copy(s);
    return s;
  }

  /** Takes in a record stored elsewhere since the form loaded (a dropped folder, an emulator
   *  found): the fields the user has not edited show it at once; edited ones keep the edit. */
  follow(record: Settings): void {
    const form = this.value;
    const base = this.#base;
    if (!form || !base) return;
    for (const key of new Set([...Object.keys(record), ...Object.keys(base)])) {
      if (sameValue(form[key], base[key]) && !sameValue(record[key], base[key])) {
        form[key] = copy(record[key]);
        base[key] = copy(record[key]);
      }
    }
  }

  /** Saves this form's edits; saves run one after another, each over the record as stored then.
   *  Rejects with the program's error text; the refused edits then leave the form, which shows
   *  the record as stored, so that they do not ride along with every later save. */
  save(): Promise<void> {
    const run = this.#queue.then(() => this.#save());
    this.#queue = run.catch(() => {});
    return run;
  }

  async #save(): Promise<void> {
    if (!this.value || !this.#base) return;
    const edited = copy($state.snapshot(this.value)) as Settings;
    const stored = await getSettings();
    try {
      await saveSettings(withEdits(stored, this.#base, edited));
    } catch (e) {
      // Read again so that the page's look (theme, language, accent) goes back too.
      this.#showStored(await reloadSettings().catch(() => stored), edited);
      throw e;
    }
    this.#showStored(await reloadSettings(), edited);
  }

  // Fields the user touched while a save ran keep the new edit; the others show the record.
  #showStored(record: Settings, edited: Settings): void {
    const form = this.value!;
    for (const key of new Set([...Object.keys(record), ...Object.keys(form)])) {
      if (sameValue(form[key], edited[key])) form[key] = copy(record[key]);
    }
    this.#base = copy(record);
  }
}
