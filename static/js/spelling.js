// Whether the editor checks the spelling of the text: a stored setting, on
// unless the user turned it off, and the header's button that turns it.
import { $, saveSetting, settings } from "./api.js";
import { setEditorSpellCheck } from "./editor.js";

function showSpellCheck(on) {
  $("btnSpell").setAttribute("aria-pressed", String(on));
  setEditorSpellCheck(on);
}

function onSpellCheckToggled() {
  const on = $("btnSpell").getAttribute("aria-pressed") !== "true";
  saveSetting("spellcheck", on ? "on" : "off");
  showSpellCheck(on);
}

// The editor must exist, and the settings be loaded.
export function wireSpelling() {
  $("btnSpell").addEventListener("click", onSpellCheckToggled);
  showSpellCheck(settings.spellcheck !== "off");
}
