// The grammars of the languages that code blocks name, shared by the
// preview's colours and the editor's: each is loaded the first time a
// block names it, and looked up once per name.
import { LanguageDescription } from "@codemirror/language";
import { languages } from "@codemirror/language-data";

// Longer code stays plain: parsing it would hold the page for more than a
// few frames at once, and nobody reads 100 KB of code for its colours.
export const LONGEST_CODE = 100 * 1024;

// Name → { parser, load }: the parser once loaded (null for none), and the
// promise of it.
const grammars = new Map();

// The parser for a block's language name: the editor's name or alias for it
// ("js", "c++", "bash"), else a file extension ("py", "md"); null for none,
// or for a grammar that cannot be loaded. A loose match is not tried: it
// would take "text" for LaTeX.
export function parserFor(name) {
  let grammar = grammars.get(name);
  if (!grammar) {
    grammar = { parser: undefined, load: null };
    grammar.load = loadParser(name).then((parser) => (grammar.parser = parser));
    grammars.set(name, grammar);
  }
  return grammar.load;
}

// The parser for `name` if its grammar has been loaded: null for none, and
// undefined while it loads, which this starts.
export function loadedParser(name) {
  parserFor(name);
  return grammars.get(name).parser;
}

async function loadParser(name) {
  const description =
    LanguageDescription.matchLanguageName(languages, name, false) ||
    languages.find((d) => d.extensions.includes(name.toLowerCase()));
  if (!description) return null;
  try {
    return (await description.load()).language.parser;
  } catch {
    return null;
  }
}
