// The page's modules run in the browser; the page tests and the benchmark
// drive it from Node. Import cycles are refused: the page's data flows one
// way, from main.js down.
import js from "@eslint/js";
import importX from "eslint-plugin-import-x";
import globals from "globals";

export default [
  { ignores: ["build*/", "node_modules/", "test-results/"] },
  js.configs.recommended,
  {
    plugins: { "import-x": importX },
    languageOptions: { ecmaVersion: 2024, sourceType: "module" },
    settings: { "import-x/extensions": [".js", ".mjs"] },
    rules: {
      "no-unused-vars": ["error", { args: "after-used", caughtErrors: "none" }],
      "import-x/no-cycle": "error",
      "import-x/named": "error",
      "import-x/export": "error",
      "import-x/no-self-import": "error",
      "import-x/no-useless-path-segments": "error",
      "import-x/first": "error",
      "import-x/no-duplicates": "error",
    },
  },
  { files: ["static/js/**/*.js", "src/shell/bridge.js"], languageOptions: { globals: globals.browser } },
  // The tests and the benchmark also import the page's modules inside the
  // browser, by the addresses the server gives them.
  { files: ["static/js/**/*.js", "tests/page/**/*.mjs"], rules: { "import-x/no-unresolved": "error" } },
  { files: ["src/shell/bridge.js"], languageOptions: { sourceType: "script" } },
  {
    files: ["tests/**/*.mjs", "bench/**/*.mjs", "scripts/**/*.mjs", "eslint.config.js"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
