// What changed between two renderings of a document given as their
// top-level blocks, and where a long preview may be cut into chunks.
// Imports nothing, so Node's test runner reads it as the page does.

// The stretch that differs between the blocks shown, `old`, and the new
// `blocks`: the same blocks come before `start` in both, and after `oldEnd`
// in the old and `newEnd` in the new. Within it, `kept` maps a new block to
// an old one of equal HTML, paired in order, so that an unchanged block
// between changed ones (a diagram between two edited paragraphs, say) is
// kept: new index to old index.
export function changedStretch(old, blocks) {
  let start = 0;
  while (start < old.length && start < blocks.length && old[start].html === blocks[start].html) start++;
  let oldEnd = old.length;
  let newEnd = blocks.length;
  while (oldEnd > start && newEnd > start && old[oldEnd - 1].html === blocks[newEnd - 1].html) {
    oldEnd--;
    newEnd--;
  }
  return { start, oldEnd, newEnd, kept: unchangedBetween(old, start, oldEnd, blocks, newEnd) };
}

function unchangedBetween(old, from, oldEnd, blocks, newEnd) {
  // Each HTML's old places in order, and how many of them are used up.
  const byHtml = new Map();
  for (let i = from; i < oldEnd; i++) {
    const places = byHtml.get(old[i].html);
    if (places) places.at.push(i);
    else byHtml.set(old[i].html, { at: [i], next: 0 });
  }
  const kept = new Map();
  let last = from - 1;
  for (let j = from; j < newEnd; j++) {
    const places = byHtml.get(blocks[j].html);
    if (!places) continue;
    while (places.next < places.at.length && places.at[places.next] <= last) places.next++;
    if (places.next === places.at.length) continue;
    last = places.at[places.next++];
    kept.set(j, last);
  }
  return kept;
}

// A chunk ends after this many blocks, where the spacing between the two
// blocks does not change when they sit in different boxes (see breaksAt);
// failing such a place, after four times as many.
export const CHUNK = 48;
const CHUNK_MOST = 4 * CHUNK;
const ELEMENT_NODE = 1;

// Groups the blocks, given as their lists of nodes, into chunks.
export function splitIntoChunks(lists) {
  const groups = [];
  let group = [];
  let before = null;
  for (const nodes of lists) {
    const elements = nodes.filter((n) => n.nodeType === ELEMENT_NODE);
    if (group.length >= CHUNK_MOST || (group.length >= CHUNK && breaksAt(before, elements[0]))) {
      groups.push(group);
      group = [];
    }
    group.push(nodes);
    before = elements.at(-1) || null;
  }
  if (group.length > 0) groups.push(group);
  return groups;
}

// A chunk of a long document keeps the margins of its blocks inside, where
// those of the last block of one chunk and the first of the next would
// otherwise have merged: the space between them would grow to their sum.
// The last block's bottom margin is dropped instead (style.css), so a chunk
// may begin only at a block whose top margin is at least as large as the
// bottom margin of the block before it: a heading after a block of text, or
// a paragraph, list or code after such a block that is not a heading (whose
// bottom margin may be larger).
const TEXT = new Set(["P", "UL", "OL", "PRE", "TABLE", "BLOCKQUOTE", "HR"]);
const HEADING = /^H[1-6]$/;

function breaksAt(before, next) {
  if (!before || !next) return false;
  const heading = HEADING.test(before.tagName);
  if (!heading && !TEXT.has(before.tagName)) return false;
  if (HEADING.test(next.tagName)) return true;
  return !heading && ["P", "UL", "OL", "PRE"].includes(next.tagName);
}
