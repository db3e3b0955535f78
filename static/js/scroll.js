// Split mode keeps the two panes on the same block, both ways: the preview
// block that holds the editor's top line is brought to the preview's top,
// as far into the block as that line lies into the block's source, and
// scrolling the preview brings the editor to the block's lines the same way.
import { $, state } from "./api.js";
import { previewBlocks } from "./preview.js";

let leader = null;
// The blocks matched to their places in both panes, for one version of the preview.
let map = null;
// A copy of the editor's text, laid out as the editor lays it out, one
// element per block, as a text field cannot tell where its lines are.
let mirror = null;
let mirrorTexts = [];
let stretches = [];

// Keeps the other pane on the block this one shows. While one pane leads
// (true for the editor), the scrolls this causes in the other are ignored,
// so that pane does not drive the leader back.
function follow(fromEditor) {
  if (state.mode !== "split" || (leader !== null && leader !== fromEditor)) return;
  const moved = align(fromEditor);
  if (leader !== null || !moved) return;
  leader = fromEditor;
  // In a long document, blocks far from the view are laid out only once they
  // come near it, and may turn out taller or shorter than guessed: once they
  // are, align again, until nothing moves.
  let frames = 10;
  const settle = () => {
    if (--frames > 0 && align(fromEditor)) requestAnimationFrame(settle);
    else requestAnimationFrame(() => (leader = null));
  };
  requestAnimationFrame(settle);
}

// Puts the other pane where the leading one's position maps; true when it moved.
function align(fromEditor) {
  const editor = $("editor");
  const preview = $("preview");
  const m = currentMap();
  const editorY = (k) => stretchTop(k + 1);
  const previewY = (k) => {
    const el = m.anchors[k];
    return el.getBoundingClientRect().top - preview.getBoundingClientRect().top + preview.scrollTop;
  };
  const [source, target, sourceY, targetY] = fromEditor
    ? [editor, preview, editorY, previewY]
    : [preview, editor, previewY, editorY];
  const { scrollTop, scrollHeight } = source;
  const position = mapped(scrollTop, m.anchors.length, sourceY, targetY, scrollHeight, target.scrollHeight);
  const before = target.scrollTop;
  if (Math.abs(before - position) >= 1) target.scrollTop = position;
  return Math.abs(target.scrollTop - before) >= 1;
}

// Where `y` of the source falls between the two blocks around it, carried
// over to the same place between those blocks in the target. The top of
// both panes and their ends close the list of matched places.
function mapped(y, count, sourceY, targetY, sourceEnd, targetEnd) {
  const k = lastAtOrBefore(count, (i) => sourceY(i) <= y);
  const [y0, t0] = k >= 0 ? [sourceY(k), targetY(k)] : [0, 0];
  const [y1, t1] = k + 1 < count ? [sourceY(k + 1), targetY(k + 1)] : [sourceEnd, targetEnd];
  return y1 > y0 ? t0 + ((y - y0) / (y1 - y0)) * (t1 - t0) : t0;
}

function currentMap() {
  const shown = previewBlocks();
  // A diagram drawn or drawn again replaces its block's element.
  if (!map || map.version !== shown.version || !map.anchors.every((el) => el.isConnected)) map = buildMap(shown);
  return map;
}

// The blocks that can be matched: those that became an element, whose lines
// come after the previous one's (the footnotes, written last, may start on
// any line). Each starts a stretch of the text in the mirror.
function buildMap({ records, text, version }) {
  const starts = lineStarts(text);
  const anchors = [];
  const lines = [];
  const offsets = [0];
  let node = $("preview").firstChild;
  let lastLine = 0;
  for (const record of records) {
    const first = node;
    for (let k = 0; k < record.count; k++) node = node.nextSibling;
    const element = first && first.nodeType === Node.ELEMENT_NODE;
    if (element && record.line > lastLine && record.line <= starts.length) {
      anchors.push(first);
      lines.push(record.line);
      offsets.push(starts[record.line - 1]);
      lastLine = record.line;
    }
  }
  offsets.push(text.length);
  const texts = [];
  for (let k = 0; k + 1 < offsets.length; k++) texts.push(mirrorText(text.slice(offsets[k], offsets[k + 1])));
  updateMirror(texts);
  return { version, anchors, lines };
}

// Where each line starts, counting line ends as the renderer does: LF, CR LF
// and a lone CR.
export function lineStarts(text) {
  const starts = [0];
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10 || (c === 13 && text.charCodeAt(i + 1) !== 10)) starts.push(i + 1);
  }
  return starts;
}

// A stretch of whole lines as one element shows them: the element's end is
// its last line's end, and an empty last line still takes its height. The
// editor shows a lone CR as ␍, on the same line.
function mirrorText(lines) {
  let shownText = lines.replaceAll("\r", "\u240D");
  if (shownText.endsWith("\n")) shownText = shownText.slice(0, -1);
  if (lines !== "" && (shownText === "" || shownText.endsWith("\n"))) shownText += "\u200B";
  return shownText;
}

// Replaces only the stretches that changed, so the browser lays out again
// only those.
function updateMirror(texts) {
  if (!mirror) mirror = makeMirror();
  const old = mirrorTexts;
  let start = 0;
  while (start < old.length && start < texts.length && old[start] === texts[start]) start++;
  let oldEnd = old.length;
  let newEnd = texts.length;
  while (oldEnd > start && newEnd > start && old[oldEnd - 1] === texts[newEnd - 1]) {
    oldEnd--;
    newEnd--;
  }
  for (let i = start; i < oldEnd; i++) stretches[i].remove();
  const made = [];
  const group = document.createDocumentFragment();
  for (let i = start; i < newEnd; i++) {
    const stretch = document.createElement("div");
    stretch.textContent = texts[i];
    made.push(stretch);
    group.appendChild(stretch);
  }
  mirror.insertBefore(group, stretches[oldEnd] || null);
  stretches = stretches.slice(0, start).concat(made, stretches.slice(oldEnd));
  mirrorTexts = texts;
}

// Out of sight and out of the page's flow, with the editor's box and type.
function makeMirror() {
  const holder = document.createElement("div");
  holder.style.cssText =
    "position:fixed;left:0;top:0;width:0;height:0;overflow:hidden;visibility:hidden;pointer-events:none";
  const copy = document.createElement("div");
  holder.append(copy);
  document.body.append(holder);
  fitMirror(copy);
  return copy;
}

// What decides where the editor's lines wrap and how tall they are.
const MIRRORED = [
  "font-family",
  "font-size",
  "font-weight",
  "line-height",
  "letter-spacing",
  "word-spacing",
  "tab-size",
  "word-break",
  "padding-top",
  "padding-right",
  "padding-bottom",
  "padding-left",
];

function fitMirror(copy) {
  const editor = $("editor");
  const style = getComputedStyle(editor);
  copy.style.cssText =
    "position:absolute;left:0;top:0;box-sizing:border-box;white-space:pre-wrap;overflow-wrap:break-word";
  for (const name of MIRRORED) copy.style.setProperty(name, style.getPropertyValue(name));
  copy.style.width = editor.clientWidth + "px";
}

// The editor's lines wrap, so where a source line sits in it is measured on
// the mirror: exactly for a line that starts a block, and for a line within
// one, as many unwrapped lines below the block's start. The position is the
// editor's scroll position that has the line at its top edge, as the two
// panes are kept together.
export function editorScrollOfLine(line) {
  const m = currentMap();
  const k = lastAtOrBefore(m.lines.length, (i) => m.lines[i] <= line);
  const within = line - (k >= 0 ? m.lines[k] : 1);
  return stretchTop(k + 1) + within * (parseFloat(getComputedStyle($("editor")).lineHeight) || 20);
}

// The first line of the block at the top of the editor's text, below its
// padding, or 0 above the first block.
export function editorLineAtTop() {
  const m = currentMap();
  const y = $("editor").scrollTop + parseFloat(getComputedStyle($("editor")).paddingTop);
  const k = lastAtOrBefore(m.lines.length, (i) => stretchTop(i + 1) <= y + 1);
  return k >= 0 ? m.lines[k] : 0;
}

function stretchTop(k) {
  return stretches[k].getBoundingClientRect().top - mirror.getBoundingClientRect().top;
}

// The last index below `count` for which `holds` is true, when it holds for
// a first run of them; -1 for none.
export function lastAtOrBefore(count, holds) {
  let low = 0;
  let high = count - 1;
  let found = -1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (holds(mid)) {
      found = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return found;
}

export function wireScrollSync() {
  const editor = $("editor");
  editor.addEventListener("scroll", () => follow(true));
  $("preview").addEventListener("scroll", () => follow(false));
  // The editor's lines wrap at its width.
  new ResizeObserver(() => {
    if (mirror && editor.clientWidth > 0) fitMirror(mirror);
  }).observe(editor);
}
