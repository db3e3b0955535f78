// The classes that syntax colouring gives tokens, shared by the editor's
// source and the code blocks of the preview and the print page, so one
// palette (document.css, both themes) colours them all.
import { tagHighlighter, tags as t } from "@lezer/highlight";

export const tokenClasses = tagHighlighter([
  { tag: [t.keyword, t.modifier, t.controlKeyword, t.operatorKeyword], class: "tok-keyword" },
  { tag: [t.string, t.inserted, t.character, t.attributeValue], class: "tok-string" },
  { tag: [t.regexp, t.escape, t.special(t.string)], class: "tok-string2" },
  { tag: [t.number, t.bool, t.atom, t.null, t.literal, t.unit], class: "tok-number" },
  { tag: [t.comment, t.meta, t.documentMeta], class: "tok-comment" },
  { tag: [t.typeName, t.className, t.namespace, t.macroName, t.self], class: "tok-type" },
  {
    tag: [t.function(t.variableName), t.function(t.propertyName), t.definition(t.variableName), t.labelName],
    class: "tok-function",
  },
  { tag: [t.propertyName, t.attributeName], class: "tok-property" },
  { tag: [t.tagName, t.angleBracket], class: "tok-tag" },
  { tag: [t.deleted, t.invalid], class: "tok-deleted" },
  // The Markdown source's own marks.
  { tag: t.heading, class: "tok-heading" },
  { tag: t.emphasis, class: "tok-emphasis" },
  { tag: t.strong, class: "tok-strong" },
  { tag: t.strikethrough, class: "tok-strikethrough" },
  { tag: [t.link, t.url], class: "tok-link" },
  { tag: t.quote, class: "tok-quote" },
  { tag: t.monospace, class: "tok-code" },
  { tag: [t.processingInstruction, t.contentSeparator], class: "tok-mark" },
]);
