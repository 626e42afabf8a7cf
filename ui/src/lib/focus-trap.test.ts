import { describe, it, expect, afterEach } from 'vitest';
import { topModal } from './focus-trap';

// Each overlay as the page draws it: a backdrop on its layer holding the dialog box.
function overlay(name: string, layer: number | null): HTMLElement {
  const backdrop = document.createElement('div');
  if (layer !== null) {
    backdrop.style.position = 'fixed';
    backdrop.style.zIndex = String(layer);
  }
  const box = document.createElement('div');
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-modal', 'true');
  box.dataset.name = name;
  backdrop.appendChild(box);
  document.body.appendChild(backdrop);
  return box;
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('the modal on top', () => {
  it('is none while no dialog is open', () => {
    document.body.innerHTML = '<div role="dialog" aria-modal="false"></div>';
    expect(topModal(document)).toBeNull();
  });

  it.each([
    ['the palette over the detail, whatever their order', [['palette', 80], ['detail', 50]], 'palette'],
    ['the shortcuts over the detail', [['detail', 50], ['shortcuts', 60]], 'shortcuts'],
    ['the later of two on one layer', [['welcome', 60], ['shortcuts', 60]], 'shortcuts'],
    ['a layered dialog over one without a layer', [['layered', 50], ['plain', null]], 'layered'],
  ] as [string, [string, number | null][], string][])('%s', (_name, dialogs, top) => {
    for (const [name, layer] of dialogs) overlay(name, layer);
    expect(topModal(document)?.dataset.name).toBe(top);
  });
});
