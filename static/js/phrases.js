// What the editor's parts say, in Spanish: the find panel and what a screen
// reader hears of a search or a deletion. The parts name each phrase in
// English and put a number where "$" (or "$1", "$2") stands.
export const spanishPhrases = {
  // The find panel.
  Find: "Buscar",
  Replace: "Reemplazar",
  next: "Siguiente",
  previous: "Anterior",
  "match case": "Distinguir mayúsculas y minúsculas",
  regexp: "Expresión regular",
  "by word": "Palabra completa",
  replace: "Reemplazar",
  "replace all": "Reemplazar todo",
  close: "Cerrar",
  "$1 of $2": "$1 de $2",
  "$1 of more than $2": "$1 de más de $2",
  "more than $": "más de $",
  "$ matches": "$ coincidencias",
  "1 match": "1 coincidencia",
  "No matches": "Sin resultados",
  "Invalid expression": "Expresión no válida",
  "current match": "coincidencia actual",
  "on line": "en la línea",
  "replaced match on line $": "reemplazada la coincidencia de la línea $",
  "replaced $ matches": "$ coincidencias reemplazadas",
  // Editing.
  "Selection deleted": "Selección borrada",
};
