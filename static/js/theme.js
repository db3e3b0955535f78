// The light, dark or system appearance, and telling the app window and the
// rest of the page about it.
import { $, saveSetting, settings } from "./api.js";
import { channel } from "./signal.js";

const darkScheme = matchMedia("(prefers-color-scheme: dark)");
const changes = channel();

// `listener` hears of every theme applied, the first one included.
export const onThemeChange = changes.listen;

export function applyTheme(theme) {
  if (theme !== "light" && theme !== "dark") theme = "system";
  const root = document.documentElement;
  if (theme === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
  $("theme").value = theme;
  if (typeof window.twkDark === "function") window.twkDark(isDark());
  changes.tell({ dark: isDark() });
}

export function isDark() {
  const theme = document.documentElement.getAttribute("data-theme");
  return theme === "dark" || (theme !== "light" && darkScheme.matches);
}

function onThemeChosen() {
  saveSetting("theme", $("theme").value);
  applyTheme($("theme").value);
}

export function wireTheme() {
  $("theme").addEventListener("change", onThemeChosen);
  darkScheme.addEventListener("change", () => applyTheme(settings.theme));
}
