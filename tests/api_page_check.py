# SPDX-License-Identifier: MIT
"""Fails, naming them, when public declarations are missing from docs/API.md.

Reads the public headers (include/depotdump/*.h, and the template of the
generated version.h) and lists what a user can name:
- in namespace p4 (not p4::detail): every class, struct, enumeration, type
  alias, concept, function and constant;
- inside a public class or struct, in its public part: every member function
  (constructors, destructors, operators and deleted functions aside), data
  member and nested type, as Class::name;
- every enumerator, as Enum::name;
- every macro that is not an include guard.

A name counts as on the page when it stands in a code span there: `Run`,
`p4::Run(...)`, `InputBuffer::readByte()` and `Severity::Failed` all name
theirs. Overloads share one name. Where the page has a section for a header
(a heading "## `<depotdump/NAME.h>`: ..."), the header's names must stand in
that section, so that the page says where each name is declared.
Usage: api_page_check.py PAGE HEADER...
"""
import re
import sys

TOKEN = re.compile(r"""
    (?P<skip>//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*'|\s+)
  | (?P<word>~?[A-Za-z_][A-Za-z_0-9]*)
  | (?P<attr>\[\[.*?\]\])
  | (?P<punct>::|->|.)
""", re.S | re.X)

IGNORED_WORDS = {"DEPOTDUMP_API", "DEPOTDUMP_PURE", "DEPOTDUMP_ALWAYS_INLINE"}


def macros(text):
    names = re.findall(r"^\s*#\s*define\s+([A-Za-z_][A-Za-z_0-9]*)", text, re.M)
    return {n for n in names if not n.endswith("_H")}


def tokens(text):
    text = re.sub(r"^\s*#.*?(?<!\\)$", "", text, flags=re.M | re.S)
    for match in TOKEN.finditer(text):
        if match.group("skip") or match.group("attr"):
            continue
        word = match.group("word")
        if word in IGNORED_WORDS:
            continue
        yield word or match.group("punct")


class Scope:
    def __init__(self, kind, name="", public=False):
        self.kind = kind  # "namespace", "class", "enum" or "other"
        self.name = name
        self.public = public


def is_word(token):
    return re.match(r"~?[A-Za-z_]", token) is not None


def strip_requires(statement):
    """The statement without a leading requires(...) clause."""
    if statement[:2] != ["requires", "("]:
        return statement
    depth = 0
    for i, token in enumerate(statement[1:], 1):
        depth += {"(": 1, ")": -1}.get(token, 0)
        if depth == 0:
            return statement[i + 1:]
    return []


def strip_template(statement):
    """The statement without a leading template<...> head and requires clause."""
    if not statement or statement[0] != "template":
        return statement
    depth = 0
    for i, token in enumerate(statement[1:], 1):
        if token == "<":
            depth += 1
        elif token == ">":
            depth -= 1
            if depth == 0:
                return strip_requires(statement[i + 1:])
    return []


def declared_name(statement, owner):
    """(kind, name) of one statement of a public scope, or None."""
    statement = strip_template(statement)
    statement = [t for t in statement if t not in ("inline", "static", "constexpr",
                                                   "explicit", "extern", "virtual")]
    if not statement or statement[0] in ("friend", "static_assert", "namespace"):
        return None
    if statement[0] == "using":
        if len(statement) > 2 and statement[2] == "=":
            return ("type", statement[1])
        return None
    if statement[0] == "concept":
        return ("type", statement[1])
    if statement[0] in ("class", "struct", "union"):
        if len(statement) > 1 and is_word(statement[1]):
            return ("type", statement[1])
        return None
    if statement[0] == "enum":
        names = [t for t in statement[1:3] if is_word(t) and t not in ("class", "struct")]
        return ("type", names[0]) if names else None
    if "(" in statement:
        name = statement[statement.index("(") - 1]
        joined = " ".join(statement)
        if "operator" in statement or name in (owner, "~" + owner) or not is_word(name):
            return None
        if re.search(r"\)\s.*=\s*delete", joined) or name.startswith("~"):
            return None
        return ("function", name)
    for end in ("=", "{", "["):
        if end in statement:
            statement = statement[:statement.index(end)]
    words = [t for t in statement if is_word(t)]
    return ("constant", words[-1]) if words else None


def declarations(text):
    found = set()
    stack = [Scope("namespace")]
    statement = []
    depth = 0

    def public_owner(scopes=None):
        """The qualified prefix of the innermost scope when it is public."""
        names = []
        for scope in (stack if scopes is None else scopes)[1:]:
            if scope.kind == "namespace":
                if scope.name != "p4" or names:
                    return None
            elif scope.kind == "class" and scope.public:
                names.append(scope.name)
            else:
                return None
        if len(stack) < 2 or stack[1].name != "p4":
            return None
        return "::".join(names)

    def record(kind_name):
        owner = public_owner()
        if owner is None or kind_name is None:
            return
        kind, name = kind_name
        found.add(owner + "::" + name if owner else name)

    for token in tokens(text):
        top = stack[-1]
        if top.kind == "enum":
            if is_word(token) and not statement and public_owner(stack[:-1]) is not None:
                found.add(top.name + "::" + token)
            if token in (",",):
                statement = []
            elif token == "}":
                stack.pop()
                statement = []
            elif is_word(token) or token == "=":
                statement.append(token)
            continue
        if top.kind == "other":
            if token == "{":
                stack.append(Scope("other"))
            elif token == "}":
                stack.pop()
            continue
        # Parentheses hold no scope: braces there are default arguments.
        if token == "(" or (token == "{" and depth):
            depth += 1
        elif (token == ")" or token == "}") and depth:
            depth -= 1
            statement.append(token)
            continue
        if depth:
            statement.append(token)
            continue
        if token in ("public", "private", "protected") and top.kind == "class" and not statement:
            top.public = token == "public"
            continue
        if token == ":" and not statement:
            continue
        if token == ";":
            record(declared_name(statement, top.name))
            statement = []
        elif token == "{":
            head = strip_template(statement)
            kind_name = declared_name(statement, top.name)
            if head[:1] == ["namespace"]:
                stack.append(Scope("namespace", head[1] if len(head) > 1 else ""))
            elif head[:1] == ["enum"]:
                record(kind_name)
                stack.append(Scope("enum", kind_name[1] if kind_name else ""))
            elif head[:1] in (["class"], ["struct"], ["union"]) and "(" not in head:
                record(kind_name)
                stack.append(Scope("class", kind_name[1] if kind_name else "",
                                   public=head[0] != "class"))
            else:
                record(kind_name)
                stack.append(Scope("other"))
            statement = []
        elif token == "}":
            stack.pop()
            statement = []
        else:
            statement.append(token)
    return found


def spans(page):
    """Every name that a code span of the page holds, bare and qualified."""
    named = set()
    for span in re.findall(r"`([^`]+)`", page):
        for name in re.findall(r"[A-Za-z_][A-Za-z_0-9]*(?:::~?[A-Za-z_][A-Za-z_0-9]*)*", span):
            parts = name.split("::")
            if parts[0] == "p4":
                parts = parts[1:]
            for start in range(len(parts)):
                named.add("::".join(parts[start:]))
    return named


def sections(page):
    """The text of each header's section of the page, by the header's name."""
    parts = re.split(r"^## `<depotdump/([A-Za-z_0-9]+\.h)>`[^\n]*$", page, flags=re.M)
    return dict(zip(parts[1::2], parts[2::2]))


def main(argv):
    page_path, headers = argv[1], argv[2:]
    with open(page_path, encoding="utf-8") as page_file:
        page = page_file.read()
    named = spans(page)
    by_header = {name: spans(text) for name, text in sections(page).items()}
    missing = []
    for header in headers:
        with open(header, encoding="utf-8") as header_file:
            text = header_file.read()
        wanted = declarations(text) | macros(text)
        here = by_header.get(re.sub(r"\.in$", "", header.rsplit("/", 1)[-1]), named)
        missing += sorted(f"{header}: {name}" for name in wanted if name not in here)
    if missing:
        print(f"{page_path} does not name these public declarations (in their header's section):")
        print("\n".join("  " + m for m in missing))
        return 1
    print(f"{page_path} names every public declaration of {len(headers)} headers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
