// Draws the diagrams of a rendered document: every fenced "mermaid" block
// (a pre element holding a code element of class language-mermaid) is
// replaced by its drawing. The page and the print page both use it.

const CACHE_LIMIT = 100;

let libraryLoad = null;
let libraryTheme = "";
let drawings = 0;
const cache = new Map();
// The library keeps one global configuration, so drawings are made one call
// after the other: a theme change in the middle of a call must not colour a
// drawing that is then cached under the other theme.
let queue = Promise.resolve();

// Loaded on first use, from beside this file's folder; a page may have
// loaded it already.
function loadLibrary() {
  if (window.mermaid) return Promise.resolve(window.mermaid);
  if (!libraryLoad) {
    libraryLoad = new Promise((resolve, reject) => {
      const script = document.createElement("script");
      script.src = new URL("./vendor/mermaid/dist/mermaid.min.js", import.meta.url).href;
      script.onload = () => resolve(window.mermaid);
      script.onerror = () => {
        script.remove();
        libraryLoad = null;
        reject(new Error("no se pudo cargar Mermaid"));
      };
      document.head.append(script);
    });
  }
  return libraryLoad;
}

// Draws the diagrams now in `container`, after the drawings already asked
// for, in the library's theme ("default" or "dark") that `themeNow` gives
// when their turn comes. A diagram
// that cannot be drawn shows the error above its source when `showErrors`,
// and otherwise stays the block it was. Fails when the library cannot be
// loaded; a failure never stops the drawings asked for later.
export function drawDiagrams(container, { themeNow, showErrors }) {
  // The copy of its source that a failed diagram shows is not drawn.
  const codes = container.querySelectorAll("pre > code.language-mermaid");
  const blocks = [...codes].filter((code) => !code.closest(".mermaid"));
  if (blocks.length === 0) return Promise.resolve();
  const run = queue.then(() => drawBlocks(container, blocks, themeNow(), showErrors));
  queue = run.catch(() => {});
  return run;
}

async function drawBlocks(container, blocks, theme, showErrors) {
  const mermaid = await loadLibrary();
  if (theme !== libraryTheme) {
    mermaid.initialize({ startOnLoad: false, securityLevel: "strict", theme });
    libraryTheme = theme;
  }
  for (const code of blocks) {
    const pre = code.parentElement;
    // A newer update of the container has replaced it meanwhile.
    if (!container.contains(pre)) continue;
    const box = await drawBlock(mermaid, code.textContent, theme, showErrors);
    if (box && container.contains(pre)) pre.replaceWith(box);
  }
}

async function drawBlock(mermaid, source, theme, showErrors) {
  const box = document.createElement("div");
  box.className = "mermaid";
  box.dataset.src = source;
  const key = theme + "\n" + source;
  try {
    let svg = cache.get(key);
    if (svg === undefined) {
      // A syntax error is raised here, before the library leaves anything half drawn in the page.
      await mermaid.parse(source);
      svg = (await mermaid.render("mmd" + ++drawings, source)).svg;
      if (cache.size > CACHE_LIMIT) cache.clear();
      cache.set(key, svg);
    }
    box.innerHTML = svg;
  } catch (err) {
    if (!showErrors) return null;
    const message = err && err.message ? err.message : String(err);
    const note = document.createElement("div");
    note.className = "mermaid-msg";
    note.textContent = "Error en el diagrama: " + message.split("\n")[0];
    box.classList.add("mermaid-error");
    box.append(note, diagramBlock(source));
  }
  return box;
}

// The block a diagram's source is drawn from.
export function diagramBlock(source) {
  const pre = document.createElement("pre");
  const code = document.createElement("code");
  code.className = "language-mermaid";
  code.textContent = source;
  pre.append(code);
  return pre;
}
