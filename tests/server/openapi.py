"""The API's description (docs/openapi.json) as the tests use it: each
response a test receives is checked against the schema the description
gives for its operation and status (python3-jsonschema), and the
operations seen are counted, so a test can say which were never
exercised."""
import copy
import json
import os
import re

import jsonschema

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
PATH = os.path.join(ROOT, "docs", "openapi.json")


def load():
    with open(PATH) as f:
        return json.load(f)


def to_json_schema(schema, doc):
    """An OpenAPI 3.0 schema object as JSON Schema: references inlined,
    nullable as a null alternative."""
    if isinstance(schema, list):
        return [to_json_schema(s, doc) for s in schema]
    if not isinstance(schema, dict):
        return schema
    if "$ref" in schema:
        name = schema["$ref"].rsplit("/", 1)[1]
        return to_json_schema(doc["components"]["schemas"][name], doc)
    out = {}
    for k, v in schema.items():
        if k in ("properties",):
            out[k] = {p: to_json_schema(s, doc) for p, s in v.items()}
        elif k in ("items", "additionalProperties", "not"):
            out[k] = to_json_schema(v, doc)
        elif k in ("oneOf", "anyOf", "allOf"):
            out[k] = [to_json_schema(s, doc) for s in v]
        elif k in ("nullable", "example", "description"):
            continue
        else:
            out[k] = copy.deepcopy(v)
    if schema.get("nullable"):
        return {"anyOf": [out, {"type": "null"}]}
    return out


def template_regex(template):
    return re.compile("^" + re.sub(r"\\\{[^}]+\\\}", "[^/]+", re.escape(template)) + "$")


class Checker:
    def __init__(self):
        self.doc = load()
        self.templates = [(template_regex(t), t) for t in self.doc["paths"]]
        self.seen = set()  # (method, template, status)
        self.error = to_json_schema({"$ref": "#/components/schemas/Error"}, self.doc)

    def operation(self, method, path):
        path = path.split("?", 1)[0]
        for regex, template in self.templates:
            if regex.match(path):
                return template, self.doc["paths"][template].get(method.lower())
        return None, None

    def check(self, method, path, status, headers, body):
        """Raises AssertionError when the response does not match."""
        if not path.startswith("/api/"):
            return
        template, op = self.operation(method, path)
        data = json.loads(body) if body else None
        if op is None:
            # No such route or method: an error as every refusal is.
            jsonschema.validate(data, self.error)
            return
        responses = op["responses"]
        r = responses.get(str(status)) or responses.get("default")
        if r is None:
            raise AssertionError("%s %s answered %d, which the description does not list for %s"
                                 % (method, path, status, template))
        self.seen.add((method.upper(), template, status))
        content = r.get("content", {})
        media = headers.get("content-type", "").split(";")[0]
        if media not in content:
            raise AssertionError("%s %s answered %d as %s, not %s" % (method, path, status, media, list(content)))
        schema = to_json_schema(content[media]["schema"], self.doc)
        try:
            jsonschema.validate(data, schema)
        except jsonschema.ValidationError as e:
            raise AssertionError("%s %s %d does not match the description of %s: %s"
                                 % (method, path, status, template, e.message)) from None

    def unexercised(self, skip=()):
        """Operations of the description never answered 2xx."""
        out = []
        for template, item in self.doc["paths"].items():
            for method in ("get", "post", "put", "delete", "patch"):
                if method in item and (method.upper(), template) not in skip and not any(
                        m == method.upper() and t == template and 200 <= s < 300 for m, t, s in self.seen):
                    out.append("%s %s" % (method.upper(), template))
        return out
