#!/usr/bin/env python3
"""Refuses an answer of a call-out that is thrown away while its caller goes on.

Every primitive of the skinning and the window layer that calls out to the program (an event, an old
window procedure, a list walk ...) answers [[nodiscard]] whether the caller's object still lives
(docs/architecture.md, "Code that hands control to the program"). The compiler refuses a caller that
ignores the answer; this check refuses one that throws it away and then goes on:
  - a cast of a call's answer to void, `(void)F(...)`, `static_cast<void>(F(...))`, `void(F(...))`,
    `std::ignore = F(...)`;
  - a macro whose body casts a call's answer away (in any file read), where it is used;
  - an answer kept in a local that nothing reads after (`bool alive = F();`, `[[maybe_unused]] auto ok = F();`,
    or only cast away or read by an if that does nothing later), for a call-out (a [[nodiscard]] function or an
    event) or into a bool; a call-out's answer assigned to a local nothing reads after, or to a member or global
    (`FOk = F();`, `FCount += F();`) that no file read reads;
  - an if that does nothing with the answer, `if (F()) {}`, `if (!F()) ;`;
  - a call-out's answer on the left of a comma, `F(), G();`, `(F(), x)`; a cast there too;
  - a statement whose value, thrown away, is made of a call-out's answer: by `||`, `&&`, `?:` or `!`
    (`F() || true;`, `F() ? a : b;`), a cast to bool (`(bool)F();`, `static_cast<bool>(F());`, `bool(F());`), or
    a lambda called where it is made that returns it (`[&] { return F(); }();`).
Each must be the caller's last step: after it come only the ends of its blocks, writes of a message's Result,
a `break` out of a switch that is itself the last step, a return of nothing, a literal (TRUE and FALSE too), a
local or a watch's Gone(), a local cast away, a check of a watch that returns (`if (w.Gone()) return ...;`), or
steps that run only while a watch says the object lives (`if (!w.Gone()) ...;`, `if (!w.Gone() && ...) ...;`).
Code in a loop goes on with the next round, and a lambda's caller goes on after it: neither is a last step.
After a comma the rest of the expression runs, so only literals and locals may follow it.

A void function whose last step drops an answer is itself a call-out with no answer, and so is a void
function whose last step calls one: with --wrappers, every call of it that is not its caller's last step is
refused too. A call is taken for one of it when it names the function's class (`C::F(`), when it is
unqualified in a method of that class, or when every function defined with that name is such a wrapper; a
call whose answer is read is of another function of that name, and `~Name(` is a local class's destructor.

Exceptions are listed in scripts/check-callouts.allow as FILE FUNCTION CALL REASON; an entry for a last
step's dropped answer makes no call-out of its function.

  scripts/check-callouts.py [--wrappers] [FILE...]     (default: every source file of skin/ and platform/)
Prints each dropped answer it refuses as FILE:LINE and exits with 1 when there is any.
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
    [A-Za-z_]\w*
  | \.?\d(?:[\w.']|[eEpP][+-])*
  | ::|->\*?|<<=|>>=|\.\.\.|[-+*/%&|^!=<>]=|&&|\|\||\+\+|--|<<|>>|[{}()\[\];:,.?~!+\-*/%&|^=<>\#]
  | \n
    """,
    re.VERBOSE,
)
PAD = 8  # blank tokens past either end: a look a few tokens back or on needs no bounds check


STRIP = re.compile(
    r"""
    (?P<plain>[^/"'\#\n]+(?<![uUL8R]))
  | (?P<dir>^[ \t]*\#(?:[^\n\\]|\\.|\\\n)*)
  | (?P<lc>//[^\n]*)
  | (?P<bc>/\*.*?(?:\*/|\Z))
  | (?P<raw>(?:u8|[uUL])?R"(?P<delim>[^(\s"]{0,16})\(.*?(?:\)(?P=delim)"|\Z))
  | (?P<str>(?:u8|[uUL])?"(?:[^"\\\n]|\\.)*"?)
  | (?<![\w'])(?P<chr>'(?:[^'\\\n]|\\.)*'?)
    """,
    re.VERBOSE | re.MULTILINE | re.DOTALL,
)


def _blank(m):
    kind = m.lastgroup
    text = m.group(0)
    if kind == "plain":
        return text
    if kind == "str":
        return ' "" '
    if kind == "chr":  # a digit separator (1'000) is no character literal: the look-behind leaves it
        return " 0 "
    if kind in ("raw", "delim"):
        return ' "" ' + "\n" * text.count("\n")
    return "\n" * text.count("\n")  # a comment, or a directive with its continuation lines


def strip(src):
    """The source with comments, literals and preprocessor lines blanked; newlines kept."""
    return STRIP.sub(_blank, src)


def tokenize(src):
    """The tokens of the source and the line of each."""
    return tokenize_stripped(strip(src))


def tokenize_stripped(stripped):
    texts, lines, line = [], [], 1
    for tx in TOKEN.findall(stripped):
        if tx == "\n":
            line += 1
            continue
        texts.append(tx)
        lines.append(line)
    return texts, lines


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
        self.void = False  # functions: whether it answers nothing


class Drop:
    """An answer of a call that the caller does not look at: how, where, and what the rule needs to judge it."""

    def __init__(self, how, at, operand, node, call=None, reads=None, after=None):
        self.how = how  # cast, macro, named, empty if, comma
        self.at = at  # the token whose line is reported
        self.operand = operand  # where the call's expression starts (None: call is given)
        self.node = node  # the statement it is in
        self.call = call
        self.reads = reads  # named: the name the answer is kept in
        self.after = after or []  # comma: the operands that run after it, (first, end) token ranges
        self.typed_bool = False  # named: kept in a bool


NEST = {"(": 1, "[": 1, "{": 1, ")": -1, "]": -1, "}": -1}
ASSIGN = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="}
KEYWORDS = {"return", "new", "delete", "throw", "sizeof", "alignof", "decltype", "noexcept", "typeid", "case",
            "co_return", "co_await", "co_yield", "static_cast", "const_cast", "reinterpret_cast", "dynamic_cast",
            "else", "do", "operator", "requires", "void"} | CONTROL


def is_name(tx):
    return bool(tx) and (tx[0].isalpha() or tx[0] == "_") and tx not in KEYWORDS


class Parser:
    def __init__(self, toks, macros=None):
        texts, self.lines = toks
        self.n = len(texts)
        self.tt = texts + [""] * PAD
        self.match = {}
        stack = []
        for i, tx in enumerate(texts):
            if tx in ("(", "[", "{"):
                stack.append(i)
            elif tx in (")", "]", "}") and stack:
                j = stack.pop()
                self.match[i] = j
                self.match[j] = i
        self.drops = []
        self.macros = macros or {}  # the names of macros that cast a call's answer away
        self.calls = []  # (name token index, statement node): every call in a body, for the wrappers' callers
        self.functions = []
        self.dropped_casts = set()  # casts before a comma: what follows in the expression runs after them
        self.idle_reads = set()  # a name that is all an if that does nothing reads: `if (alive) {}`

    def child(self, kind, i, parent):
        node = Node(kind, i, parent)
        parent.children.append(node)
        return node

    def text(self, i):
        return self.tt[i] if i >= -PAD else ""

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
        node.void = self.text(x) == "void" and self.text(x - 1) not in ("(", ",", "<")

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
            self.functions.append(node)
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
            paren = j
            j = self.statement(self.close(j) + 1, node)
            then = node.children[0] if node.children else None
            if self.text(j + 1) == "else":
                els = self.child("else", j + 1, node)
                j = self.statement(j + 2, els)
                els.end = j
            elif then is None or (then.kind == "block" and not then.children):
                # `if (F()) {}`: the answer is read and nothing looks at what it said.
                at = paren + 1
                while self.text(at) == "!":
                    at += 1
                self.drops.append(Drop("empty if", i, at, node))
                cond = [x for x in range(paren + 1, self.close(paren)) if self.text(x) not in ("!", "(", ")")]
                if len(cond) == 1:
                    self.idle_reads.add(cond[0])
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
        if kind in ("expr", "return"):
            self.commas(i + (kind == "return"), j, node, statement=True)
        if kind == "expr":
            self.declaration(i, j, node)
            self.thrown_value(i, j, node)
        return j

    def is_call(self, a, b):
        """Whether tokens a..b-1 are one call: a name, then members, scopes, indexes and template arguments,
        ending with the call's parentheses."""
        if a >= b or not is_name(self.text(a)):
            return False
        k, called = a + 1, False
        while k < b:
            tx = self.text(k)
            if tx in ("::", ".", "->") and is_name(self.text(k + 1)):
                k, called = k + 2, False
            elif tx in ("(", "["):
                k, called = self.close(k) + 1, tx == "("
            elif tx == "<":
                e = k + 1
                while e < b and self.text(e) not in (">", "(", ")", ";", "{", "}", "&&", "||"):
                    e += 1
                if self.text(e) != ">":
                    return False
                k, called = e + 1, False
            else:
                return False
        return called and k == b

    def is_cast(self, x):
        return self.text(x) == "(" and self.text(x + 1) == "void" and self.text(x + 2) == ")" or \
            self.text(x) == "static_cast" and self.text(x + 2) == "void" or self.is_void_call(x)

    def is_void_call(self, x):
        """`void(F())`: a cast to void written as a call; not a function type `void(int)`, `void(*)()`,
        `void(const T&)`, nor a template's argument `<void(...)>`."""
        if self.text(x) != "void" or self.text(x + 1) != "(" or self.text(x - 1) == "<":
            return False
        o, c = x + 1, self.close(x + 1)
        if self.text(o + 1) in ("*", "&", "&&", ")", "const", "volatile") or self.text(c - 1) in ("*", "&", "&&"):
            return False
        depth = 0
        for k in range(o + 1, c):
            tx = self.text(k)
            depth += NEST.get(tx, 0)
            if tx == "," and depth == 0:
                return False
        return True

    def is_bool_cast(self, a, b):
        """Where the operand of a cast to bool that spans a..b-1 starts and ends: `(bool)X`,
        `static_cast<bool>(X)`, `bool(X)`, `bool{X}`; None when a..b-1 is no such cast."""
        if self.text(a) == "(" and self.text(a + 1) == "bool" and self.text(a + 2) == ")" and a + 3 < b:
            return a + 3, b
        if self.text(a) == "static_cast" and self.text(a + 2) == "bool" and self.text(a + 3) == ">" \
                and self.text(a + 4) == "(" and self.close(a + 4) == b - 1:
            return a + 5, b - 1
        if self.text(a) == "bool" and self.text(a + 1) in ("(", "{") and self.close(a + 1) == b - 1:
            return a + 2, b - 1
        return None

    def lambda_called(self, a, b):
        """The body's braces of a lambda called where it is made, `[&] { ... }()`, spanning a..b-1; or None."""
        if self.text(a) != "[" or self.text(b - 1) != ")":
            return None
        k = self.close(a) + 1
        while k < b and self.text(k) != "{":
            k = self.close(k) + 1 if self.text(k) in ("(", "[") else k + 1
        if k >= b or self.body_kind(k) != "lambda":
            return None
        e = self.close(k) + 1
        if self.text(e) != "(" or self.close(e) != b - 1:
            return None
        return k, self.close(k)

    def thrown_value(self, a, b, node):
        """A statement's value is thrown away: a call in it combined by `||`, `&&`, `?:` or `!`, cast to bool, or
        returned by a lambda called where it is made, is a dropped answer (a cast to void is found on its own)."""
        if self.text(a) in ("throw", "delete", "co_await", "co_yield", "co_return", "goto"):
            return
        depth = 0
        for k in range(a, b):
            tx = self.text(k)
            depth += NEST.get(tx, 0)
            if depth == 0 and tx in ASSIGN:
                self.stored(a, k, b, node)
            if depth == 0 and (tx == "," or tx in ASSIGN):
                return  # a declaration, an assignment, or operands of a comma
        self.value_operands(a, b, node, False)

    def stored(self, a, k, b, node):
        """`Name = F();`, `this->Name |= !F();`: an answer kept in a name that was declared before."""
        left = [self.text(x) for x in range(a, k)]
        if left[:2] == ["this", "->"]:
            left = left[2:]
        first = k + 1
        while self.text(first) == "!":
            first += 1
        if len(left) == 1 and is_name(left[0]) and self.is_call(first, b):
            self.drops.append(Drop("stored", a, first, node, reads=left[0]))

    def value_operands(self, a, b, node, looked):
        """The calls whose answer is the value of a..b-1, or an operand of it; looked: whether something of the
        value was taken (a cast, a `!`, a logical operator) and so the compiler says nothing."""
        while a < b:
            if self.text(a) == "!":
                a, looked = a + 1, True
            elif self.text(a) == "(" and self.close(a) == b - 1:
                a, b = a + 1, b - 1
            elif self.is_bool_cast(a, b):
                (a, b), looked = self.is_bool_cast(a, b), True
            else:
                break
        parts, depth, first = [], 0, a
        for k in range(a, b):
            tx = self.text(k)
            depth += NEST.get(tx, 0)
            if depth == 0 and tx in ("||", "&&", "?", ":"):
                parts.append((first, k))
                first = k + 1
        if parts:
            parts.append((first, b))
            for x, e in parts:
                self.value_operands(x, e, node, True)
            return
        if looked and self.is_call(a, b):
            k = self.close(b - 1) - 1  # the name before the call's parentheses, past template arguments
            if self.text(k) == ">":
                while k > a and self.text(k) != "<":
                    k -= 1
                k -= 1
            self.drops.append(Drop("value", a, a, node, call=self.text(k)))
            return
        body = self.lambda_called(a, b)
        if body is None:
            return
        x = body[0] + 1
        while x < body[1]:  # its returns, less those of lambdas in it
            tx = self.text(x)
            if tx == "{" and self.body_kind(x) == "lambda":
                x = self.close(x) + 1
                continue
            if tx == "return":
                e, depth = x + 1, 0
                while e < body[1] and not (self.text(e) == ";" and depth == 0):
                    depth += NEST.get(self.text(e), 0)
                    e += 1
                before = len(self.drops)
                self.value_operands(x + 1, e, node, True)
                for d in self.drops[before:]:
                    d.how, d.at = "lambda", a
            x += 1

    def commas(self, a, b, node, statement=False):
        """A comma operator's left operands are dropped answers: `F(), G();`, `(F(), x)`."""
        segs, depth, first = [], 0, a
        for k in range(a, b):
            tx = self.text(k)
            if tx in ("(", "[", "{"):
                depth += 1
            elif tx in (")", "]", "}"):
                depth -= 1
            elif tx == "," and depth == 0:
                segs.append((first, k))
                first = k + 1
        if not segs:
            return
        segs.append((first, b))
        for n, (x, e) in enumerate(segs[:-1]):
            if statement and not n and not self.is_call(x, e) and not self.is_cast(x):
                return  # a declaration's declarators
            if self.is_cast(x):
                self.dropped_casts.add(x)
            elif self.is_call(x, e):
                self.drops.append(Drop("comma", x, x, node, after=segs[n + 1:]))

    def declaration(self, i, end, node):
        """`bool alive = F();`, `[[maybe_unused]] auto ok{F()};`: an answer kept in a name."""
        k = i
        if self.text(k) == "[" and self.text(k + 1) == "[":
            k = self.close(k) + 1
        x = k
        while x < end and self.text(x) not in ("=", "{", "(", "[", ".", "->", ";", ","):
            x += 1
        if x >= end or self.text(x) not in ("=", "{") or x - k < 2:
            return
        name, before = self.text(x - 1), self.text(x - 2)
        if not is_name(name) or not (is_name(before) or before in (">", "*", "&", "&&")):
            return
        if any(self.text(y) in ("return", "using", "typedef", "struct", "class", "enum") for y in range(k, x)):
            return
        first, last = x + 1, end
        if self.text(x) == "{":
            last = self.close(x)
            if self.text(last + 1) != ";":
                return
        while self.text(first) == "!":
            first += 1
        if self.is_call(first, last):
            self.drops.append(Drop("named", i, first, node, reads=name))
            self.drops[-1].typed_bool = any(self.text(y) == "bool" for y in range(k, x - 1))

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
                self.drops.append(Drop("cast", j, j + 3, node))
            elif tx == "static_cast" and self.text(j + 2) == "void" and self.text(j + 3) == ">":
                self.drops.append(Drop("cast", j, j + 4, node))
            elif self.is_void_call(j):
                self.drops.append(Drop("cast", j, j + 2, node))
            elif tx == "std" and self.text(j + 1) == "::" and self.text(j + 2) == "ignore" and self.text(j + 3) == "=":
                self.drops.append(Drop("cast", j, j + 4, node))
            elif tx in self.macros and self.text(j - 1) not in (".", "->", "::"):
                self.drops.append(Drop("macro", j, None, node, call=tx))
            elif tx == "(":
                prev = self.text(j - 1)
                if not (is_name(prev) or prev in (">", "]", ")")):
                    self.commas(j + 1, self.close(j), node)  # a parenthesised expression, no call's arguments
            elif self.text(j + 1) == "(" and is_name(tx) and self.text(j - 1) != "~":
                self.calls.append((j, node))  # `~Name(`: a local class's destructor, no call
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
    while p.text(at) in ("(", "!"):  # (void)(F(...)), static_cast<void>(F(...)): the call is inside the parentheses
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
    if len(toks) == 1 and (toks[0] in ("true", "false", "nullptr", "TRUE", "FALSE") or toks[0][0].isdigit()):
        return True  # TRUE and FALSE: the window layer's literals of a message's answer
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


def alive_guard(p, node):
    """`if (!watch.Gone()) ...;` or `if (!watch.Gone() && ...) ...;` with no else: what it guards runs only
    while the watched object lives."""
    if node.kind != "if" or any(c.kind == "else" for c in node.children):
        return False
    paren = node.start + 1
    cond = [p.text(x) for x in range(paren + 1, p.close(paren))]
    return len(cond) >= 6 and cond[0] == "!" and cond[2:6] == [".", "Gone", "(", ")"] and \
        (len(cond) == 6 or cond[6] == "&&" and "||" not in cond and "?" not in cond)


def reads_name(p, node, name):
    """Whether a statement reads a local: anything but casting it away."""
    for x in range(node.start, node.end + 1):
        if p.text(x) == name and p.text(x - 1) not in (".", "->", "::") and not kept_for_nothing(p, x):
            return True
    return False


def kept_for_nothing(p, x):
    """`(void)Name`, `static_cast<void>(Name)`, `void(Name)`, `std::ignore = Name`, `if (Name) {}`: a name cast
    away or read by an if that does nothing, not looked at."""
    if x in p.idle_reads:
        return True
    if p.text(x - 1) == ")" and p.text(x - 2) == "void" and p.text(x - 3) == "(":
        return True
    if p.text(x - 1) == "(" and p.text(x - 2) == "void" and p.text(x + 1) == ")":
        return True
    if p.text(x - 1) == "(" and p.text(x - 2) == ">" and p.text(x - 3) == "void" and p.text(x + 1) == ")":
        return True
    return p.text(x - 1) == "=" and p.text(x - 2) == "ignore" and p.text(x - 3) == "::"


def rest_verdict(p, rest, fn):
    """What the statements after a dropped answer make of it: True (nothing of the object runs), False, or
    None (they fall through to the end of their block)."""
    for s in rest:
        if result_write(p, s):
            continue
        if s.kind == "expr" and s.end - s.start == 4 and kept_for_nothing(p, s.start + 3):
            continue  # `(void)Name;`
        if s.kind == "return":
            return plain_return(p, s, fn)
        if gone_check(p, s):
            return True
        if alive_guard(p, s):
            continue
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
        return enclosing_function(node) is None or enclosing_function(node).kind != "lambda"  # a lambda's caller goes on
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


MACRO = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(\w+)(?:\([^)\n]*\))?((?:[^\n\\]|\\.|\\\n)*)", re.MULTILINE)
NODISCARD = re.compile(r"\[\[\s*nodiscard\s*\]\][^;{}()]*?(~?\w+)\s*\(")
EVENT = re.compile(r"\b\w*Event(?:<[^;{}()]*>)?\s+(On\w+)\s*[;{=]")
CASTS = re.compile(r"\(\s*void\s*\)|static_cast\s*<\s*void\s*>|(?<![\w<])void\s*\(|std\s*::\s*ignore\s*=")


class Source:
    def __init__(self, path, rel):
        self.rel = rel
        with open(path, encoding="utf-8", errors="replace") as f:
            self.src = f.read()
        self.stripped = strip(self.src)
        self.p = None

    def parse(self, macros):
        self.p = Parser(tokenize_stripped(self.stripped), macros)
        self.p.parse()


def dropping_macros(sources):
    """The macros whose body casts a call's answer away, by name."""
    macros = {}
    for s in sources:
        if "define" not in s.src:
            continue
        for m in MACRO.finditer(s.src):
            body = m.group(2).replace("\\\n", " ")
            if not CASTS.search(body):
                continue
            p = Parser(tokenize(body))
            j, node = 0, Node("expr", 0)
            while j < p.n:
                j = p.expression(j, p.n, node) + 1
            for d in p.drops:
                # What is cast away, less its parentheses: a parameter alone is kept for nothing.
                operand = [p.text(x) for x in range(d.operand, p.n) if p.text(x) not in ("(", ")")]
                if ";" in operand:
                    operand = operand[:operand.index(";")]
                if d.how == "cast" and len(operand) > 1:
                    macros[m.group(1)] = True
    return macros


def callout_names(sources):
    """The names of calls that answer whether something lives: [[nodiscard]] functions and events."""
    names = set()
    for s in sources:
        names.update(NODISCARD.findall(s.stripped))
        names.update(EVENT.findall(s.stripped))
    return names


WHY = {
    "cast": "the caller goes on after the answer is cast away",
    "macro": "the macro casts a call's answer away and the caller goes on",
    "named": "the caller goes on without looking at the answer it keeps",
    "empty if": "the caller goes on after an if that does nothing with the answer",
    "comma": "a comma drops the answer and the expression goes on",
    "value": "the statement throws away a value made of the answer and the caller goes on",
    "stored": "the caller goes on and nothing reads the name the answer is kept in",
    "lambda": "a lambda called at once returns the answer, its caller throws it away and goes on",
    "wrapper": "calls out with no answer (its last step drops one) and the caller goes on",
}


def plain_operand(p, first, end, fn):
    toks = [p.text(x) for x in range(first, end)]
    return len(toks) == 1 and (toks[0] in ("true", "false", "nullptr") or toks[0][0].isdigit()
                               or is_local(p, fn, toks[0]))


def judge(p, d, fn, read_anywhere=lambda name: True):
    """Whether a dropped answer is sound: nothing of the caller's object runs after it."""
    if fn is None:
        return False
    if d.how == "stored" and not is_local(p, fn, d.reads):
        if read_anywhere(d.reads):
            return "looked"  # a member or a global that something reads: it looks at the answer later
    elif d.how in ("named", "stored") and any(reads_name(p, s, d.reads) for s in following(d.node, fn)):
        return "looked"
    if d.how == "comma":
        return all(plain_operand(p, a, b, fn) for a, b in d.after) and is_last(p, d.node, fn)
    if d.how == "cast" and d.at in p.dropped_casts:
        return False
    return is_last(p, d.node, fn)


def read_in(sources, name):
    """Whether any of the sources reads name: anything but declaring it, initialising it, assigning to it or
    casting it away."""
    for s in sources:
        p = s.p
        for x in range(p.n):
            if p.text(x) != name or kept_for_nothing(p, x):
                continue
            prev, nxt = p.text(x - 1), p.text(x + 1)
            if nxt in ASSIGN:
                continue
            if nxt in (";", "{", "[", ",", ")") and (is_name(prev) or prev in (">", "*", "&", "&&")):
                continue  # a declaration
            if nxt in ("(", "{") and prev in (":", ","):
                continue  # a constructor's initializer
            return True
    return False


def following(node, fn):
    """The statements that come after node in its function, outward."""
    out = []
    while node is not None and node is not fn and node.parent is not None:
        parent = node.parent
        if node in parent.children:
            out += parent.children[parent.children.index(node) + 1:]
        if parent.kind == "loop":
            out += parent.children  # the next round
        node = parent
    return out


def allowed(allow, rel, fname, call):
    hit = [a for a in allow if a["file"] == rel and a["function"] in (fname, fname.split("::")[-1])
           and a["call"] == call]
    for a in hit:
        a["used"] = True
    return bool(hit)


def check_files(files, allow, wrappers=True):
    """The refusals over files, (path, rel) each: a macro, and with wrappers a void function whose last step
    drops an answer, in one is followed to its callers in all."""
    follow = wrappers
    sources = [Source(path, rel) for path, rel in files]
    macros = dropping_macros(sources)
    callouts = callout_names(sources)
    for s in sources:
        s.parse(macros)
    refused = []  # (rel, line, text)
    reads = {}  # a member's name: whether any source reads it
    wrappers = {}  # the bare name of a void function whose last step drops an answer: the names it is known by
    for s in sources:
        p = s.p
        for d in p.drops:
            if d.call is None:
                d.call = operand_calls(p, d.operand)
            if d.call is None:
                continue  # a name kept for nothing: `(void)Param;`
            if d.how == "named" and d.call not in callouts and not d.typed_bool or \
                    d.how in ("comma", "value", "lambda", "stored") and d.call not in callouts:
                continue  # an ordinary call's value, kept or passed over
            fn = enclosing_function(d.node)
            fname = fn.name if fn is not None and fn.kind == "function" else "lambda"
            verdict = judge(p, d, fn, lambda name: reads.setdefault(name, read_in(sources, name)))
            if verdict:
                if verdict != "looked" and fn.kind == "function" and fn.void and not allowed(allow, s.rel, fname, d.call):
                    wrappers.setdefault(fn.name.split("::")[-1], set()).add(fn.name)
                continue
            if allowed(allow, s.rel, fname, d.call):
                continue
            why = "outside any function" if fn is None else WHY[d.how]
            refused.append((s.rel, p.lines[d.at], f"({d.call}) in {fname}: {why}"))
    # A call of a wrapper is a dropped answer too; a void function whose last step is one is a wrapper.
    defined = {}  # bare name: the qualified names of every function defined with it
    for s in sources:
        for fn in s.p.functions:
            defined.setdefault(fn.name.split("::")[-1], set()).add(fn.name)
    calls = []
    for s in sources:
        for j, node in s.p.calls:
            calls.append((s, j, node, enclosing_function(node)))
    grown = True
    while grown:
        grown = False
        for s, j, node, fn in calls:
            name = s.p.text(j)
            if name in wrappers and fn is not None and fn.kind == "function" and fn.void \
                    and fn.name.split("::")[-1] not in wrappers and is_wrapper_call(s.p, j, fn, wrappers, defined) \
                    and is_last(s.p, node, fn):
                wrappers.setdefault(fn.name.split("::")[-1], set()).add(fn.name)
                grown = True
    for s, j, node, fn in calls:
        p = s.p
        name = p.text(j)
        if name not in wrappers or fn is None or not is_wrapper_call(p, j, fn, wrappers, defined):
            continue
        if value_used(p, j):
            continue  # a call whose answer is read is of a function of the same name that answers
        if fn.kind == "function" and fn.name in wrappers[name]:
            continue  # a wrapper calling itself, or its own base
        if is_last(p, node, fn):
            continue
        fname = fn.name if fn.kind == "function" else "lambda"
        if allowed(allow, s.rel, fname, name) or not follow:
            continue
        refused.append((s.rel, p.lines[j], f"({name}) in {fname}: {WHY['wrapper']}"))
    return [f"{rel}:{line}: {text}" for rel, line, text in sorted(set(refused))]


def value_used(p, j):
    """Whether the answer of the call named at j is read (`if (!w.F(...))`, `const bool ok = w.F(...);`,
    `a && F(...)`): no void function's call can be."""
    k = j
    while p.text(k - 1) in (".", "->", "::"):
        if p.text(k - 2) in (")", "]"):  # `Walks().F(`, `List[i]->F(`
            k = p.match.get(k - 2, k - 1)
            if is_name(p.text(k - 1)):
                k -= 1
        elif is_name(p.text(k - 2)):
            k -= 2
        else:
            break
    before = p.text(k - 1)
    if before in ("!", "=", "&&", "||", "?", "return"):
        return True
    return before == "(" and p.text(k - 2) in ("if", "while")


def is_wrapper_call(p, j, fn, wrappers, defined):
    """Whether the call at j is of a wrapper: named with its class (`C::Name(`), or unqualified in a method of
    its class, or by a name that only wrappers are defined with."""
    name = p.text(j)
    names = wrappers[name]
    if p.text(j - 1) == "::" and is_name(p.text(j - 2)):
        return any(n == p.text(j - 2) + "::" + name or n.endswith("::" + p.text(j - 2) + "::" + name) for n in names)
    if p.text(j - 1) not in (".", "->") or p.text(j - 2) == "this":
        while fn is not None and fn.kind != "function":
            fn = enclosing_function(fn.parent)
        if fn is not None and "::" in fn.name:
            cls = fn.name.rsplit("::", 1)[0]
            if cls + "::" + name in names:
                return True
    return defined.get(name, set()) <= names


def check_file(path, rel, allow, wrappers=True):
    return check_files([(path, rel)], allow, wrappers)


def main(argv):
    allow = load_allow()
    follow = "--wrappers" in argv
    argv = [a for a in argv if a != "--wrappers"]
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
    refused = check_files(sorted(files, key=lambda f: f[1]), allow, follow)
    if not argv:
        for a in allow:
            if not a["used"]:
                refused.append(f"{ALLOW_FILE}:{a['line']}: an entry no cast needs any more")
    for r in refused:
        print(r)
    if refused:
        print(f"check-callouts: {len(refused)} answer(s) of a call-out thrown away while the caller goes on "
              "(docs/architecture.md, \"Code that hands control to the program\")", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
