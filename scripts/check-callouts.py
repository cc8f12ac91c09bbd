#!/usr/bin/env python3
"""Refuses an answer of a call-out that is cast away while its caller goes on.

Every primitive of the skinning and the window layer that calls out to the program (an event, an old
window procedure, a list walk ...) answers [[nodiscard]] whether the caller's object still lives
(docs/architecture.md, "Code that hands control to the program"). The compiler refuses a caller that
ignores the answer; this check refuses one that throws it away with a cast to void and then goes on.

A cast of a call's answer to void, `(void)F(...)` or `static_cast<void>(F(...))`, in skin/ and
platform/ must be the caller's last step: after it come only the ends of its blocks, writes of a
message's Result, a `break` out of a switch that is itself the last step, a return of nothing, a
literal, a local or a watch's Gone(), or a check of a watch that returns (`if (w.Gone()) return ...;`).
Code in a loop goes on with the next round, and a lambda's caller goes on after it: neither is a last
step. Exceptions are listed in scripts/check-callouts.allow as FILE FUNCTION CALL REASON.

  scripts/check-callouts.py [FILE...]     (default: every source file of skin/ and platform/)
Prints each cast it refuses as FILE:LINE and exits with 1 when there is any.
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ALLOW_FILE = os.path.join(ROOT, "scripts", "check-callouts.allow")
FOLDERS = ("skin", "platform")

# ---- Tokens -------------------------------------------------------------------------------------

TOKEN = re.compile(
    r"""
    (?P<id>[A-Za-z_]\w*)
  | (?P<num>\.?\d(?:[\w.']|[eEpP][+-])*)
  | (?P<op>::|->\*?|<<=|>>=|\.\.\.|[-+*/%&|^!=<>]=|&&|\|\||\+\+|--|<<|>>|[{}()\[\];:,.?~!+\-*/%&|^=<>#])
    """,
    re.VERBOSE,
)


class Tok:
    __slots__ = ("text", "line")

    def __init__(self, text, line):
        self.text = text
        self.line = line


def strip(src):
    """The source with comments, literals and preprocessor lines blanked; newlines kept."""
    out = []
    i, n = 0, len(src)
    line_start = True
    while i < n:
        c = src[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            # A directive, with its continuation lines.
            while i < n and src[i] != "\n":
                if src[i] == "\\" and i + 1 < n and src[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                i += 1
            continue
        line_start = False
        if src.startswith("//", i):
            while i < n and src[i] != "\n":
                i += 1
            continue
        if src.startswith("/*", i):
            j = src.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * src.count("\n", i, j))
            i = j
            continue
        m = re.match(r'(?:u8|[uUL])?R"([^(\s]*)\(', src[i:i + 40])
        if m:
            end = src.find(")" + m.group(1) + '"', i + m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append(' "" ' + "\n" * src.count("\n", i, end))
            i = end
            continue
        if c in "\"'":
            j = i + 1
            while j < n and src[j] != c and src[j] != "\n":
                j += 2 if src[j] == "\\" else 1
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and src[i - 1].isalnum():
                out.append(c)
                i += 1
                continue
            out.append(' "" ' if c == '"' else " 0 ")
            i = j + 1
            continue
        if c == "\n":
            line_start = True
        out.append(c)
        i += 1
    return "".join(out)


def tokenize(src):
    toks = []
    for lineno, text in enumerate(strip(src).split("\n"), 1):
        for m in TOKEN.finditer(text):
            toks.append(Tok(m.group(0), lineno))
    return toks


# ---- Statements ---------------------------------------------------------------------------------

CONTROL = {"if", "for", "while", "switch", "catch"}
QUALIFIERS = {"const", "override", "final", "noexcept", "mutable", "volatile", "&", "&&"}


class Node:
    """A statement, or a function's or lambda's body (kind "function" / "lambda")."""

    def __init__(self, kind, start, parent=None):
        self.kind = kind  # function lambda block if else loop switch try expr return break label other
        self.start = start  # index of its first token
        self.end = start  # index of its last token
        self.parent = parent
        self.children = []
        self.name = ""  # functions: the name and the parameters' text
        self.params = ""


class Parser:
    def __init__(self, toks):
        self.t = toks
        self.n = len(toks)
        self.match = {}
        stack = []
        for i, tok in enumerate(toks):
            if tok.text in "([{":
                stack.append(i)
            elif tok.text in ")]}" and stack:
                j = stack.pop()
                self.match[i] = j
                self.match[j] = i
        self.drops = []  # (cast token index, statement node)

    def child(self, kind, i, parent):
        node = Node(kind, i, parent)
        parent.children.append(node)
        return node

    def text(self, i):
        return self.t[i].text if 0 <= i < self.n else ""

    def close(self, i):
        return self.match.get(i, self.n - 1)

    # What a "{" at i opens: "function", "lambda" or None (a class, namespace or initializer).
    def body_kind(self, i):
        j = i - 1
        # A trailing return type: `) -> T {`
        k = j
        while k > 0 and self.text(k) not in (")", "->", ";", "{", "}") and i - k < 12:
            k -= 1
        if self.text(k) == "->" and (self.text(k - 1) == ")" or self.text(k - 1) in QUALIFIERS):
            j = k - 1
        while j >= 0 and self.text(j) in QUALIFIERS:
            j -= 1
        if self.text(j) == ")" and self.text(self.match.get(j, -1) - 1) == "noexcept":
            j = self.match[j] - 2
            while j >= 0 and self.text(j) in QUALIFIERS:
                j -= 1
        if self.text(j) == "]":
            return "lambda"
        if self.text(j) != ")":
            return None
        o = self.match.get(j, -1)
        before = self.text(o - 1)
        if before == "]":
            return "lambda"
        if before in CONTROL or before == "constexpr":
            return None
        if before and (re.match(r"\w", before) or before in (">", "~")):
            return "function"
        return None

    def function_header(self, node, brace):
        # The parameter list: the last ")" before the body, past qualifiers and initializers.
        j = brace - 1
        close = -1
        # A constructor's member initializers come between its parameters and its body: find the ":".
        k = brace - 1
        while k >= 0:
            tx = self.text(k)
            if tx in (";", "{", "}"):
                break
            if tx in (")", "]"):
                k = self.match.get(k, k)
            elif tx == ":" and self.text(k - 1) == ")":
                j = k - 1
                break
            k -= 1
        while j >= 0:
            if self.text(j) == ")":
                close = j
                break
            j -= 1
        if close < 0:
            return
        o = self.match.get(close, close)
        node.params = " ".join(self.text(x) for x in range(o + 1, close))
        name = []
        x = o - 1
        while x >= 0:
            tx = self.text(x)
            if tx in ("::", "~", "operator") or (re.match(r"\w", tx) and (not name or name[0] in ("::", "~"))):
                name.insert(0, tx)
                x -= 1
            else:
                break
        node.name = "".join(name)

    # Top level and class bodies: find the bodies of functions and lambdas.
    def scan(self, i, end, parent):
        while i < end:
            tx = self.text(i)
            if tx == "{":
                kind = self.body_kind(i)
                close = self.close(i)
                if kind:
                    self.body(i, kind, parent)
                else:
                    self.scan(i + 1, close, parent)
                i = close + 1
                continue
            i += 1

    def body(self, brace, kind, parent):
        node = Node(kind, brace, parent)
        if kind == "function":
            self.function_header(node, brace)
        close = self.close(brace)
        node.end = close
        i = brace + 1
        while i < close:
            i = self.statement(i, node) + 1
        return node

    # One statement starting at i under parent; returns the index of its last token.
    def statement(self, i, parent):
        tx = self.text(i)
        if tx == "{":
            node = self.child("block", i, parent)
            close = self.close(i)
            j = i + 1
            while j < close:
                j = self.statement(j, node) + 1
            node.end = close
            return close
        if tx == "if":
            node = self.child("if", i, parent)
            j = i + 1
            if self.text(j) == "constexpr":
                j += 1
            self.condition(j, node)
            j = self.statement(self.close(j) + 1, node)
            if self.text(j + 1) == "else":
                els = self.child("else", j + 1, node)
                j = self.statement(j + 2, els)
                els.end = j
            node.end = j
            return j
        if tx in ("for", "while", "switch"):
            node = self.child("switch" if tx == "switch" else "loop", i, parent)
            j = i + 1
            self.condition(j, node)
            j = self.statement(self.close(j) + 1, node)
            node.end = j
            return j
        if tx == "do":
            node = self.child("loop", i, parent)
            j = self.statement(i + 1, node)
            # while ( ... ) ;
            j = self.close(j + 2) + 1
            node.end = j
            return j
        if tx == "try":
            node = self.child("try", i, parent)
            j = self.statement(i + 1, node)
            while self.text(j + 1) == "catch":
                c = self.child("else", j + 1, node)
                j = self.statement(self.close(j + 2) + 1, c)
                c.end = j
            node.end = j
            return j
        if tx in ("case", "default") or (re.match(r"[A-Za-z_]\w*$", tx) and self.text(i + 1) == ":"
                                          and tx not in ("public", "private", "protected")):
            node = self.child("label", i, parent)
            j = i
            while j < self.n and self.text(j) != ":":
                j += 1
            # `case A::B:` — "::" is one token, so the first ":" ends the label.
            node.end = j
            return j
        if tx == ";":
            return i
        kind = {"return": "return", "break": "break", "continue": "continue", "goto": "goto"}.get(tx, "expr")
        node = self.child(kind, i, parent)
        j = self.expression(i, self.n, node)
        node.end = j
        return j

    def condition(self, paren, parent):
        cond = Node("cond", paren, parent)
        cond.end = self.close(paren)
        self.expression(paren + 1, cond.end, cond)

    # An expression (or declaration) from i to its ";" (or to stop): casts to void and lambdas in it.
    def expression(self, i, stop, node):
        j = i
        while j < stop:
            tx = self.text(j)
            if tx == ";" and stop == self.n:
                return j
            if tx == "(" and self.text(j + 1) == "void" and self.text(j + 2) == ")":
                self.drops.append((j, j + 3, node))
            elif tx == "static_cast" and self.text(j + 2) == "void" and self.text(j + 3) == ">":
                self.drops.append((j, j + 4, node))
            elif tx == "std" and self.text(j + 1) == "::" and self.text(j + 2) == "ignore" and self.text(j + 3) == "=":
                self.drops.append((j, j + 4, node))
            if tx == "{":
                kind = self.body_kind(j)
                if kind == "lambda":
                    self.body(j, kind, node)
                else:
                    self.expression(j + 1, self.close(j), node)
                j = self.close(j) + 1
                continue
            j += 1
        return j

    def parse(self):
        root = Node("file", 0)
        self.scan(0, self.n, root)
        return root


# ---- The rule -----------------------------------------------------------------------------------


def operand_calls(p, at):
    """The name of the outermost call in the cast's operand from token at, or None when it calls nothing."""
    while p.text(at) == "(":  # (void)(F(...)), static_cast<void>(F(...)): the call is inside the parentheses
        at += 1
    j = at
    depth = 0
    name = None
    while j < p.n:
        tx = p.text(j)
        if tx in ("(", "[", "{"):
            if tx == "(" and depth == 0 and j > at:
                prev = p.text(j - 1)
                if prev == ">":  # a template's arguments: Inherited<Base>(M)
                    k, lvl = j - 1, 0
                    while k > at:
                        lvl += {">": 1, "<": -1}.get(p.text(k), 0)
                        if lvl == 0:
                            prev = p.text(k - 1)
                            break
                        k -= 1
                name = prev if re.match(r"\w", prev) else "(...)"
            depth += 1
        elif tx in (")", "]", "}"):
            if depth == 0:
                break
            depth -= 1
        elif depth == 0 and tx in (";", ",", ":", "?"):
            break
        j += 1
    return name


def toks_of(p, node, first=None):
    return [p.text(x) for x in range(node.start + 1 if first is None else first, node.end)]


def is_local(p, fn, name):
    """Whether name is a parameter of fn (or of a function it is a lambda in) or declared in its body: its
    value is the caller's, not the object's."""
    while fn is not None:
        if fn.kind in ("function", "lambda"):
            if re.search(r"\b" + re.escape(name) + r"\b", fn.params):
                return True
            for x in range(fn.start + 1, fn.end):
                if p.text(x) == name and p.text(x + 1) in ("=", ";", "{", "(") and p.text(x - 1) not in (".", "->", "::"):
                    prev = p.text(x - 1)
                    if re.match(r"\w", prev) and prev not in ("return", "case", "else") or prev in (">", "*", "&"):
                        return True
        fn = fn.parent
    return False


def plain_return(p, node, fn):
    """A return that reads nothing of the object: nothing, a literal, a local (or its Result), a watch's Gone()."""
    toks = toks_of(p, node)
    if toks and toks[0] == "!":
        toks = toks[1:]
    if not toks:
        return True
    if len(toks) == 1 and (toks[0] in ("true", "false", "nullptr") or toks[0][0].isdigit()):
        return True
    if not re.match(r"[A-Za-z_]\w*$", toks[0]) or not is_local(p, fn, toks[0]):
        return False
    return toks[1:] in ([], [".", "Result"], [".", "Gone", "(", ")"])


def result_write(p, node):
    """`Message.Result = V;`: the message belongs to whoever sent it, not to the object."""
    toks = [p.text(x) for x in range(node.start, node.end)]
    return node.kind == "expr" and toks[1:4] == [".", "Result", "="]


def gone_check(p, node):
    """`if (watch.Gone()) return ...;`: the answer is read again from a watch, and the caller returns."""
    if node.kind != "if" or not node.children:
        return False
    paren = node.start + 1
    cond = [p.text(x) for x in range(paren + 1, p.close(paren))]
    if "Gone" not in cond or "!" in cond:
        return False
    then = node.children[0]
    while then.kind == "block" and then.children:
        then = then.children[0]
    return then.kind == "return"


def rest_verdict(p, rest, fn):
    """What the statements after a cast make of it: True (nothing of the object runs), False, or None
    (they fall through to the end of their block)."""
    for s in rest:
        if result_write(p, s):
            continue
        if s.kind == "return":
            return plain_return(p, s, fn)
        if gone_check(p, s):
            return True
        if s.kind == "break":
            loop = s.parent
            while loop is not None and loop.kind not in ("switch", "loop", "function", "lambda"):
                loop = loop.parent
            return loop is not None and loop.kind == "switch" and is_last(p, loop, fn)
        return False
    return None


def is_last(p, node, fn):
    """Whether nothing of the function's object runs after node."""
    if node.kind == "return":
        return True
    parent = node.parent
    if parent is None or node.kind == "cond" or parent.kind in ("file", "loop"):
        return False  # a condition runs before what it guards; a loop goes round again
    if parent.kind in ("function", "lambda", "block"):
        verdict = rest_verdict(p, parent.children[parent.children.index(node) + 1:], fn)
        if verdict is not None:
            return verdict
        if parent.kind == "function":
            return True
        if parent.kind == "lambda":
            return False  # the lambda's caller goes on with what it has
        return is_last(p, parent, fn)
    if parent.kind in ("if", "else", "try", "switch"):
        return is_last(p, parent, fn)
    return False


def enclosing_function(node):
    while node is not None and node.kind not in ("function", "lambda"):
        node = node.parent
    return node


def load_allow():
    entries = []
    if not os.path.exists(ALLOW_FILE):
        return entries
    with open(ALLOW_FILE, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 3)
            if len(parts) < 4 or not parts[3].strip():
                sys.exit(f"{ALLOW_FILE}:{lineno}: an entry is FILE FUNCTION CALL REASON")
            entries.append({"file": parts[0], "function": parts[1], "call": parts[2], "line": lineno, "used": False})
    return entries


def check_file(path, rel, allow):
    with open(path, encoding="utf-8", errors="replace") as f:
        src = f.read()
    if not re.search(r"\(\s*void\s*\)|static_cast\s*<\s*void\s*>|std\s*::\s*ignore\s*=", src):
        return []  # nothing cast to void: the file need not be parsed
    toks = tokenize(src)
    p = Parser(toks)
    p.parse()
    refused = []
    for cast, operand, node in p.drops:
        call = operand_calls(p, operand)
        if call is None:
            continue  # a name kept for nothing: `(void)Param;`
        fn = enclosing_function(node)
        fname = fn.name if fn is not None and fn.kind == "function" else "lambda"
        if fn is not None and is_last(p, node, fn):
            continue
        why = "outside any function" if fn is None else "the caller goes on after the answer is cast away"
        hit = [a for a in allow if a["file"] == rel and a["function"] in (fname, fname.split("::")[-1])
               and a["call"] == call]
        if hit:
            for a in hit:
                a["used"] = True
            continue
        refused.append(f"{rel}:{toks[cast].line}: ({call}) {why}")
    return refused


def main(argv):
    allow = load_allow()
    files = []
    if argv:
        files = [(os.path.abspath(a), os.path.relpath(os.path.abspath(a), ROOT)) for a in argv]
    else:
        for folder in FOLDERS:
            for dirpath, _, names in os.walk(os.path.join(ROOT, folder)):
                for name in sorted(names):
                    if name.endswith((".cpp", ".h")):
                        full = os.path.join(dirpath, name)
                        files.append((full, os.path.relpath(full, ROOT)))
    refused = []
    for full, rel in sorted(files, key=lambda f: f[1]):
        refused += check_file(full, rel, allow)
    if not argv:
        for a in allow:
            if not a["used"]:
                refused.append(f"{ALLOW_FILE}:{a['line']}: an entry no cast needs any more")
    for r in refused:
        print(r)
    if refused:
        print(f"check-callouts: {len(refused)} answer(s) of a call-out cast away while the caller goes on "
              "(docs/architecture.md, \"Code that hands control to the program\")", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
