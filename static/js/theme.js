// The light, dark or system appearance, and telling the app window about it.
import { $, saveSetting, settings } from "./api.js";
import { redrawDiagrams } from "./preview.js";

const darkScheme = matchMedia("(prefers-color-scheme: dark)");

export function applyTheme(theme) {
  if (theme !== "light" && theme !== "dark") theme = "system";
  const root = document.documentElement;
  if (theme === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
  $("theme").value = theme;
  if (typeof window.twkDark === "function") window.twkDark(isDark());
  redrawDiagrams();
}

export function isDark() {
  const theme = document.documentElement.getAttribute("data-theme");
  return theme === "dark" || (theme !== "light" && darkScheme.matches);
}

function onThemeChange() {
  saveSetting("theme", $("theme").value);
  applyTheme($("theme").value);
}

export function wireTheme() {
  $("theme").addEventListener("change", onThemeChange);
  darkScheme.addEventListener("change", () => applyTheme(settings.theme));
}
