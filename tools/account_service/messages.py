"""The request and answer records passed between the HTTPS handler and the endpoints."""

import html
import json
from dataclasses import dataclass, field

JSON_TYPE = "application/json"
HTML_TYPE = "text/html; charset=utf-8"


@dataclass
class Request:
    method: str
    path: str
    query: str
    headers: list  # [(name, value)] in the order received
    body: bytes

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None


@dataclass
class Reply:
    status: int
    content_type: str
    body: bytes
    headers: list = field(default_factory=list)


def json_reply(status, value, headers=()):
    return Reply(status, JSON_TYPE, json.dumps(value).encode(), list(headers))


def api_error(status, text, headers=()):
    return json_reply(status, {"error": text}, headers)


PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title} - OrvaneBrowser account</title>
<style>
body {{ font-family: sans-serif; max-width: 40em; margin: 2em auto; padding: 0 1em; color: #222; }}
label {{ display: block; margin-top: 0.8em; }}
input[type=email], input[type=password] {{ width: 100%; padding: 0.3em; box-sizing: border-box; }}
button {{ margin-top: 1em; padding: 0.4em 1.2em; }}
.error {{ color: #a00; }} .ok {{ color: #060; }}
table {{ border-collapse: collapse; width: 100%; }}
th, td {{ border-bottom: 1px solid #ccc; padding: 0.3em; text-align: left; }}
</style>
</head>
<body>
<h1>{title}</h1>
{content}
</body>
</html>
"""


def html_reply(status, title, content, headers=()):
    """CONTENT is markup already escaped by the caller; TITLE is plain text."""
    page = PAGE.format(title=html.escape(title), content=content)
    return Reply(status, HTML_TYPE, page.encode(), list(headers))


def page_error(status, text, headers=()):
    return html_reply(status, "Error", '<p class="error">%s</p>' % html.escape(text), headers)
