"""Lays out the merchant's guide for the Windows package: each document in Markdown and rendered to
HTML beside it (by cmark-gfm, GitHub's CommonMark), the vectors and reference verifiers, the proxy
sample, and GUIDE.html listing them, so that all of it opens by a double-click.

  python3 render_guide.py CMARK_GFM SOURCE_DIR OUT_DIR
"""
import html
import os
import re
import shutil
import subprocess
import sys

# (name in docs/, what a merchant finds in it), in the order GUIDE.html lists them.
DOCUMENTS = [
    ("windows", "running paydesk on Windows, PowerShell commands, troubleshooting"),
    ("configuration", "the config.ini format"),
    ("notifications", "the payment notification, the console lines and your duties"),
    ("signatures", "both signatures byte by byte, worked examples, test vectors"),
    ("sandbox", "paydesk-sandbox, the stand-in for the payment platform"),
    ("pay", "the payment request and its signature"),
    ("deployment", "HTTPS and several instances behind nginx or IIS"),
    ("templates", "the template language of web\\main.html"),
    ("static_files", "how web\\css, web\\js and web\\image are served"),
]
EXAMPLES = ["vectors.json", "verify.py", "verify.js"]
PROXY_SAMPLE = os.path.join("deploy", "nginx", "paydesk.conf")

STYLE = """
body { font: 16px/1.5 "Segoe UI", "Microsoft YaHei", sans-serif; margin: 0 auto; max-width: 60em;
       padding: 1em 2em; color: #1f2328; }
code, pre { font: 14px Consolas, "Microsoft YaHei", monospace; background: #f3f4f6; }
code { padding: 0 .2em; }
pre { padding: .8em; overflow-x: auto; }
pre code { padding: 0; }
table { border-collapse: collapse; margin: 1em 0; }
th, td { border: 1px solid #d0d7de; padding: .3em .6em; vertical-align: top; text-align: left; }
nav { border-bottom: 1px solid #d0d7de; padding-bottom: .5em; margin-bottom: 1em; }
"""

PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<style>{style}</style>
</head>
<body>
<nav>{nav}</nav>
{body}</body>
</html>
"""


def slug(text, used):
    """The anchor GitHub gives a heading: lower case, punctuation dropped, spaces as hyphens; a
    repeated one gets -1, -2 and so on."""
    base = re.sub(r"[^\w\- ]", "", text.lower()).replace(" ", "-")
    anchor, n = base, 0
    while anchor in used:
        n += 1
        anchor = "%s-%d" % (base, n)
    used.add(anchor)
    return anchor


def with_anchors(body):
    used = set()

    def heading(match):
        text = html.unescape(re.sub(r"<[^>]+>", "", match.group(2)))
        return '<h%s id="%s">%s</h%s>' % (match.group(1), slug(text, used), match.group(2),
                                          match.group(1))

    return re.sub(r"<h([1-6])>(.*?)</h\1>", heading, body, flags=re.S)


def with_html_links(body, names):
    """Links to the guide's Markdown documents point at their HTML pages instead."""
    def link(match):
        target, fragment = match.group(2), match.group(3) or ""
        if target in names:
            return '%s"%s.html%s"' % (match.group(1), target, fragment)
        return match.group(0)

    return re.sub(r'(href=)"([\w-]+)\.md(#[^"]*)?"', link, body)


def render(cmark, markdown):
    done = subprocess.run([cmark, "--to", "html", "-e", "table", "-e", "autolink",
                           "-e", "strikethrough"], input=markdown, stdout=subprocess.PIPE,
                          check=True)
    return done.stdout.decode("utf-8")


def main(cmark, source, out):
    docs = os.path.join(out, "docs")
    os.makedirs(os.path.join(docs, "examples"), exist_ok=True)
    names = {name for name, _ in DOCUMENTS}
    for name, _ in DOCUMENTS:
        markdown_path = os.path.join(source, "docs", name + ".md")
        with open(markdown_path, "rb") as f:
            markdown = f.read()
        shutil.copyfile(markdown_path, os.path.join(docs, name + ".md"))
        body = with_html_links(with_anchors(render(cmark, markdown)), names)
        title = re.search(r"<h1[^>]*>(.*?)</h1>", body, re.S)
        title = html.unescape(re.sub(r"<[^>]+>", "", title.group(1))) if title else name
        nav = ('<a href="../GUIDE.html">paydesk guide</a> · the same text in Markdown: '
               '<a href="%s.md">%s.md</a>' % (name, name))
        with open(os.path.join(docs, name + ".html"), "w", encoding="utf-8", newline="\r\n") as f:
            f.write(PAGE.format(title=html.escape(title), style=STYLE, nav=nav, body=body))
    for name in EXAMPLES:
        shutil.copyfile(os.path.join(source, "docs", "examples", name),
                        os.path.join(docs, "examples", name))
    os.makedirs(os.path.join(out, os.path.dirname(PROXY_SAMPLE)), exist_ok=True)
    shutil.copyfile(os.path.join(source, PROXY_SAMPLE), os.path.join(out, PROXY_SAMPLE))

    items = "".join('<li><a href="docs/%s.html">%s</a>: %s (<a href="docs/%s.md">Markdown</a>)</li>\n'
                    % (name, name, html.escape(what), name) for name, what in DOCUMENTS)
    body = ("<h1>paydesk guide</h1>\n<p>Start with <a href=\"START.txt\">START.txt</a> and "
            "<a href=\"docs/windows.html\">windows</a>.</p>\n<ul>\n%s</ul>\n"
            "<h2>Test vectors and reference verifiers</h2>\n<ul>\n"
            "<li><a href=\"docs/examples/vectors.json\">docs\\examples\\vectors.json</a>: "
            "signatures and notifications with the verdict paydesk gives each</li>\n"
            "<li><a href=\"docs/examples/verify.py\">docs\\examples\\verify.py</a> (Python 3) and "
            "<a href=\"docs/examples/verify.js\">docs\\examples\\verify.js</a> (Node.js): "
            "the two signatures as paydesk computes them</li>\n"
            "<li><a href=\"deploy/nginx/paydesk.conf\">deploy\\nginx\\paydesk.conf</a>: the nginx "
            "sample of <a href=\"docs/deployment.html\">deployment</a></li>\n</ul>\n" % items)
    with open(os.path.join(out, "GUIDE.html"), "w", encoding="utf-8", newline="\r\n") as f:
        f.write(PAGE.format(title="paydesk guide", style=STYLE, nav="paydesk", body=body))


if __name__ == "__main__":
    main(*sys.argv[1:4])
