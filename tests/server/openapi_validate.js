// Validates the API's description with swagger-parser (the OpenAPI 3.0
// schema and the references), then has openapi-typescript generate a
// client's types from it: a description a generator accepts. Run by
// openapi_test.py with NODE_PATH set to the tools' node_modules.
"use strict";
const path = process.argv[2];
const SwaggerParser = require("@apidevtools/swagger-parser");
(async () => {
  const api = await SwaggerParser.validate(path);
  console.log("valid: " + api.info.title + " " + api.openapi + ", " + Object.keys(api.paths).length + " paths");
  const ot = require("openapi-typescript");
  const openapiTS = ot.default || ot;
  const astToString = ot.astToString;
  const fs = require("fs");
  const ast = await openapiTS(JSON.parse(fs.readFileSync(path, "utf8")));
  const ts = astToString(ast);
  if (!ts.includes("getHealth") || !ts.includes("callExport")) throw new Error("no operations in the generated types");
  console.log("generated: " + ts.split("\n").length + " lines of TypeScript types");
})().catch((e) => {
  console.error("refused: " + (e && e.message ? e.message : e));
  process.exit(1);
});
