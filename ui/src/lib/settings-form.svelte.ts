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

  /** Saves this form's edits; saves run one after another, each over the record as stored then.
   *  Rejects with the program's error text; the edits then stay on the form. */
  save(): Promise<void> {
    const run = this.#queue.then(() => this.#save());
    this.#queue = run.catch(() => {});
    return run;
  }

  async #save(): Promise<void> {
    if (!this.value || !this.#base) return;
    const edited = copy($state.snapshot(this.value)) as Settings;
    const stored = await getSettings();
    await saveSettings(withEdits(stored, this.#base, edited));
    const fresh = await reloadSettings();
    // Fields the user touched while this save ran keep the new edit; the others show the record.
    const form = this.value;
    for (const key of new Set([...Object.keys(fresh), ...Object.keys(form)])) {
      if (sameValue(form[key], edited[key])) form[key] = copy(fresh[key]);
    }
    this.#base = copy(fresh);
  }
}
