// Long lists of rows of one height (the tree, the outline), of which only
// those in view and a few around them exist: the list keeps the height of
// all of them, and is padded down to the first one made.
// Rows made beyond each edge of the view, so that a quick scroll shows no gap.
const SPARE = 10;

// Makes the rows of `list` that `box`, the list's scrolling panel, shows,
// each with `makeRow(index)`; gives the range of indices made.
export function drawRowsInView(list, box, count, rowHeight, makeRow) {
  // Sized first, so that a list grown shorter has already pulled the scroll
  // position back within it.
  list.style.height = count * rowHeight + "px";
  list.style.paddingTop = "0";
  // A hidden panel has no height yet; it is drawn again when it shows.
  const height = box.clientHeight || window.innerHeight;
  const first = Math.max(0, Math.floor(box.scrollTop / rowHeight) - SPARE);
  const last = Math.min(count, Math.ceil((box.scrollTop + height) / rowHeight) + SPARE);
  list.style.paddingTop = first * rowHeight + "px";
  const made = document.createDocumentFragment();
  for (let i = first; i < last; i++) made.appendChild(makeRow(i));
  list.replaceChildren(made);
  return { first, last };
}
