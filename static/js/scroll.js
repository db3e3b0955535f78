// Split mode keeps the two panes on the same block, both ways: the preview
// block that holds the editor's top line is brought to the preview's top,
// as far into the block as that line lies into the block's source, and
// scrolling the preview brings the editor to the block's lines the same way.
import { $, state } from "./api.js";
import { editorScroller, lineTop } from "./editor.js";
import { editorLineNumbers, lastAtOrBefore } from "./lines.js";
import { previewBlockNodes, previewBlocks } from "./preview.js";

let leader = null;
// Where aligning last put the following pane, and the settling now going on.
let placed = null;
let settling = 0;
// The blocks matched to their places in both panes, for one version of the preview.
let map = null;

// Keeps the other pane on the block this one shows. While one pane leads
// (true for the editor), the scrolls this causes in the other are ignored,
// so that pane does not drive the leader back; a scroll of the other pane to
// anywhere else is the user's, and makes it lead instead.
function follow(fromEditor) {
  if (state.mode !== "split") return;
  if (leader !== null && leader !== fromEditor) {
    if (Math.abs(paneOf(fromEditor).scrollTop - placed) < 1) return;
    leader = null;
    settling++;
  }
  const moved = align(fromEditor);
  if (leader !== null || !moved) return;
  leader = fromEditor;
  // In a long document, blocks and lines far from the view, in either pane,
  // are laid out only once they come near it, and may turn out taller or
  // shorter than guessed: once they are, align again, until nothing moves.
  const run = ++settling;
  let frames = 10;
  const settle = () => {
    if (run !== settling) return;
    if (--frames > 0 && align(fromEditor)) requestAnimationFrame(settle);
    else requestAnimationFrame(() => run === settling && (leader = null));
  };
  requestAnimationFrame(settle);
}

function paneOf(editor) {
  return editor ? editorScroller() : $("preview");
}

// Puts the other pane where the leading one's position maps; true when it moved.
function align(fromEditor) {
  const editor = paneOf(true);
  const preview = paneOf(false);
  const m = currentMap();
  const editorY = (k) => lineTop(m.lines[k]);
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
  placed = target.scrollTop;
  return Math.abs(placed - before) >= 1;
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
  if (!map || map.version !== shown.version || !map.anchors.every((el) => el.isConnected))
    map = buildMap(shown);
  return map;
}

// The blocks that can be matched: those that became an element, whose lines
// come after the previous one's (the footnotes, written last, may start on
// any line), each with its source line and the editor's line it starts on.
function buildMap({ records, text, version }) {
  const editorLines = editorLineNumbers(text);
  const anchors = [];
  const sources = [];
  const lines = [];
  const nodes = previewBlockNodes();
  let lastLine = 0;
  records.forEach((record, j) => {
    const first = nodes[j][0];
    const element = first && first.nodeType === Node.ELEMENT_NODE;
    if (element && record.line > lastLine && record.line <= editorLines.length) {
      anchors.push(first);
      sources.push(record.line);
      lines.push(editorLines[record.line - 1]);
      lastLine = record.line;
    }
  });
  return { version, anchors, sources, lines };
}

// The source line of the block at the top of the editor's text, below its
// padding, or 0 above the first block.
export function editorLineAtTop() {
  const m = currentMap();
  const y = editorScroller().scrollTop + lineTop(1);
  const k = lastAtOrBefore(m.lines.length, (i) => lineTop(m.lines[i]) <= y + 1);
  return k >= 0 ? m.sources[k] : 0;
}

export function wireScrollSync() {
  editorScroller().addEventListener("scroll", () => follow(true));
  $("preview").addEventListener("scroll", () => follow(false));
}
