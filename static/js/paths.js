// Paths under the open folder, always with "/", as the server gives them,
// and the addresses a document writes. Imports nothing, so Node's test
// runner reads it as the page does.

// The folder part of a path, with its final "/"; "" at the root.
export function dirOf(path) {
  return path.slice(0, path.lastIndexOf("/") + 1);
}

export function fileNameOf(path) {
  return path.slice(path.lastIndexOf("/") + 1);
}

// Drops empty and "." segments and resolves "..", never above the root.
export function normalize(path) {
  const kept = [];
  for (const segment of path.split("/")) {
    if (segment === "" || segment === ".") continue;
    if (segment === "..") kept.pop();
    else kept.push(segment);
  }
  return kept.join("/");
}

// A path the document in folder `base` writes (decoded as a whole URI, so
// escaped reserved characters stay escaped), as a path under the root.
export function underRoot(base, written) {
  return normalize(base + decodeURISafe(written));
}

// A stray "%" that is not an escape would make decoding throw; such a value
// is used as written.
export function decodeURISafe(text) {
  try {
    return decodeURI(text);
  } catch {
    return text;
  }
}

// An address with a scheme, one without a scheme ("//host/…"), or a fragment
// alone: none of them names a file of the folder.
export function isExternal(address) {
  return /^([a-z]+:|\/\/|#)/i.test(address);
}

// A document the page opens itself, rather than as a file apart.
export function isMarkdown(path) {
  return /\.(md|markdown|mdown|mkd)$/i.test(path);
}
