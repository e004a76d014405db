"""The API's description (docs/openapi.json) against the server's own route
table (vn-server-routes prints it): the same operations, the same query
parameters, the same body fields with their types, and the errors every
route can answer; then a validator and a client generator from the npm
registry (swagger-parser, openapi-typescript) take it. That every
response of the API's test matches it is api_test.py's (openapi.py)."""
import json
import os
import re
import subprocess
import unittest

import openapi

HERE = os.path.dirname(os.path.abspath(__file__))


def route_table():
    out = subprocess.run([os.environ["VN_SERVER_ROUTES"]], check=True, capture_output=True, text=True).stdout
    return [r for r in json.loads(out) if r["path"].startswith("/api/")]


def operations(doc):
    for path, item in doc["paths"].items():
        for method in ("get", "post", "put", "delete", "patch", "head", "options"):
            if method in item:
                yield method.upper(), path, item, item[method]


class Description(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.doc = openapi.load()
        cls.routes = route_table()
        cls.ops = {(m, p): (item, op) for m, p, item, op in operations(cls.doc)}

    def test_the_same_operations_as_the_route_table(self):
        self.assertEqual(sorted(self.ops), sorted((r["method"], r["path"]) for r in self.routes))

    def test_the_same_query_parameters_and_path_parameters(self):
        for r in self.routes:
            with self.subTest(method=r["method"], path=r["path"]):
                item, op = self.ops[(r["method"], r["path"])]
                params = item.get("parameters", []) + op.get("parameters", [])
                self.assertEqual(sorted(p["name"] for p in params if p["in"] == "query"), sorted(r["query"]))
                self.assertEqual(sorted(p["name"] for p in params if p["in"] == "path"),
                                 sorted(re.findall(r"\{([^}]+)\}", r["path"])))

    def test_the_same_body_fields_with_their_types(self):
        for r in self.routes:
            with self.subTest(method=r["method"], path=r["path"]):
                _, op = self.ops[(r["method"], r["path"])]
                if r["body"] is None:
                    self.assertNotIn("requestBody", op)
                    continue
                schema = op["requestBody"]["content"]["application/json"]["schema"]
                self.assertTrue(op["requestBody"]["required"])
                self.assertEqual(schema["type"], "object")
                self.assertIs(schema["additionalProperties"], False, "an unknown field is 400")
                self.assertEqual({k: v["type"] for k, v in schema["properties"].items()},
                                 {f["name"]: f["type"] for f in r["body"]})
                self.assertEqual(sorted(schema.get("required", [])), sorted(f["name"] for f in r["body"] if f["required"]))

    def test_every_operation_lists_the_errors_the_table_can_answer(self):
        for method, path, _, op in operations(self.doc):
            with self.subTest(method=method, path=path):
                wanted = {"400", "401", "403", "405"}
                if "{code}" in path:
                    wanted |= {"404", "503", "504"}
                if method == "POST":
                    wanted |= {"415", "503", "504"}
                self.assertLessEqual(wanted, set(op["responses"]))
                self.assertTrue(op.get("operationId"))

    def test_a_validator_and_a_generator_take_it(self):
        modules = os.environ.get("VN_NODE_MODULES", "")
        self.assertTrue(os.path.isdir(os.path.join(modules, "@apidevtools", "swagger-parser")),
                        "swagger-parser is not in %r: scripts/setup.sh installs it" % modules)
        p = subprocess.run(["node", os.path.join(HERE, "openapi_validate.js"), openapi.PATH], capture_output=True,
                           text=True, env=dict(os.environ, NODE_PATH=modules), timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertIn("valid: veltranova-server 3.0.3", p.stdout)
        self.assertIn("generated:", p.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
