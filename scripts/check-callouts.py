#!/usr/bin/env python3
"""Refuses an answer of a call-out that is thrown away, or read and not obeyed, while its caller goes on.

Every primitive of the skinning and the window layer that calls out to the program (an event, an old window
procedure, a list walk ...) answers [[nodiscard]] whether the caller's object still lives (docs/architecture.md,
"Code that hands control to the program"). The compiler refuses a caller that ignores the answer; this check
refuses, in skin/ and platform/:

1. An answer thrown away while the caller goes on:
  - a cast of a call's answer to void, `(void)F(...)`, `static_cast<void>(F(...))`, `void(F(...))`,
    `std::ignore = F(...)`; a macro whose body casts a call's answer away (in any file read), where it is used;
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
  steps on locals and globals (a function of no class that calls nothing out, given only those, too), a `break`
  out of a switch that is itself the last step, a return of nothing, a literal, an enumerator, a local, a watch's
  Gone() or a local callable's answer, a check of a watch that returns (`if (w.Gone()) return ...;`), or steps
  that run only while a watch says the object lives (`if (!w.Gone()) ...;`, `if (!w.Gone() && ...) ...;`).
  Code in a loop goes on with the next round, and a lambda's caller goes on after it: neither is a last step,
  but for a lambda that is a step of a walk over a list (ListWalk.h's ForEach, a control's ForEachChild ...),
  which passes over the entries the step took out and stops once the list's owner went.
  After a comma the rest of the expression runs, so only literals and locals may follow it.

2. An answer read and not obeyed: on a path on which the answer said the object is gone, something of the object
   runs before the function returns. The answer is followed through an if's or a loop's condition (`||`, `&&`,
   `!`; a watch's Gone() there is true once the object went), into a local (`const bool ok = F();`: the steps
   until it is looked at must be such last steps, and it must not be overwritten first) and into a return; an
   answer kept in a member of the object (`FAlive = F() ? true : false;`) writes the object it said may be gone.
   Most answers are false once the object went; a function whose own `if (<gone>) return true;` says otherwise
   answers whether its caller must stop (`if (DoKeyDown(M)) return;`).

3. A call of a function that calls out, with no answer, after which its caller goes on (with --wrappers). A
   function calls out when it calls a [[nodiscard]] function or an event, drops an answer, calls an event of the
   old shape (a member named On... whose type is a plain std::function), or calls a function that calls out,
   whatever it does with the answer. Only functions that answer nothing (void) are followed: one declared
   [[nodiscard]] answers whether its object lives (2 holds its callers), one that answers a value hands its
   caller what it found. Every call of such a function must be its caller's last step (as in 1) or watched.
   A call goes by the class of its object where the declarations tell it: `this`, a member, a local or a
   parameter, a chain of members or of methods' answers, a cast; through a pointer, the class it is declared
   with (its overrides only for the object's own calls). Where the class is not known, a call goes by its name:
   it is of a function that calls out when every function of that name does, and a call whose answer is read is
   of one that answers. `::Name(` is a function of no class; `~Name(` is a local class's destructor, no call.

Exceptions are listed in scripts/check-callouts.allow as FILE FUNCTION CALL REASON (a lambda goes by the function
it is written in); an entry for a call that calls out makes no call-out of its function. Calls refused and not
mended yet are listed in scripts/check-callouts.pending as FILE FUNCTION CALL; an entry whose call is mended is
reported, to be taken out.

  scripts/check-callouts.py [--wrappers] [--why] [FILE...]   (default: every source file of skin/ and platform/)
Prints each refusal as FILE:LINE and exits with 1 when there is any. --why adds, to each refused call of a
function that calls out, the calls by which it calls out, down to the primitive.
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ALLOW_FILE = os.path.join(ROOT, "scripts", "check-callouts.allow")
PENDING_FILE = os.path.join(ROOT, "scripts", "check-callouts.pending")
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
        self.cls = ""  # functions: the class it is a method of ("" for a free function)
        self.ret = []  # functions: the tokens of its return type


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
        self.rel = ""  # the file's name, for functions of no class that are its own
        self.macros = macros or {}  # the names of macros that cast a call's answer away
        self.calls = []  # (name token index, statement node): every call in a body, for the wrappers' callers
        self.functions = []
        self.dropped_casts = set()  # casts before a comma: what follows in the expression runs after them
        self.idle_reads = set()  # a name that is all an if that does nothing reads: `if (alive) {}`
        self.classes = []  # (name, bases, body's "{", body's "}")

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
        node.ret = self.type_before(x)

    def type_before(self, x):
        """The tokens of a type that ends at x (a declaration's, read backwards): names, scopes, pointers, template
        arguments; no keywords of storage."""
        out, angle = [], 0
        while x >= 0:
            tx = self.text(x)
            if tx == ">":
                angle += 1
            elif tx == ">>":
                angle += 2
            elif tx == "<" and angle:
                angle -= 1
            elif not (is_name(tx) or tx in ("*", "&", "&&", "::", "void") or angle and tx in (",", "(", ")")):
                break
            out.insert(0, tx)
            x -= 1
        return [t for t in out if t not in ("virtual", "static", "inline", "constexpr", "explicit", "friend",
                                            "extern", "mutable")]

    # Top level and class bodies: find the bodies of functions and lambdas, and the classes.
    def scan(self, i, end, parent, cls=""):
        while i < end:
            tx = self.text(i)
            if tx == "{":
                kind = self.body_kind(i)
                close = self.close(i)
                if kind:
                    node = self.body(i, kind, parent)
                    if kind == "function":
                        if "::" in node.name:
                            node.cls = node.name.split("::")[-2]
                        else:
                            node.cls = cls
                else:
                    head = self.class_head(i)
                    if head is not None:
                        self.classes.append((head[0], head[1], i, close))
                    self.scan(i + 1, close, parent, head[0] if head is not None else cls)
                i = close + 1
                continue
            i += 1

    def class_head(self, brace):
        """(name, bases) of the class or struct whose body opens at brace, or None."""
        k = brace - 1
        while k >= 0 and self.text(k) not in (";", "{", "}"):
            if self.text(k) in (")", "]") and self.match.get(k, k) < k:
                k = self.match[k]
            k -= 1
        toks = list(range(k + 1, brace))
        at, angle = None, 0
        for x in toks:
            tx = self.text(x)
            if tx == "<":
                angle += 1
            elif tx == ">" and angle:
                angle -= 1
            elif tx == ">>" and angle:
                angle = max(0, angle - 2)
            elif tx in ("class", "struct", "union") and not angle and self.text(x - 1) != "enum":
                at = x
        if at is None or "=" in (self.text(x) for x in toks if x > at):
            return None
        x = at + 1
        while self.text(x) == "[" or self.text(x) == "alignas":
            x = self.close(x + (self.text(x) == "alignas")) + 1
        name = self.text(x)
        if not is_name(name):
            return None
        x += 1
        while self.text(x) == "::" and is_name(self.text(x + 1)):
            name = self.text(x + 1)
            x += 2
        bases = []
        if self.text(x) == "final":
            x += 1
        if self.text(x) == ":":
            cur, angle = [], 0
            for y in range(x + 1, brace):
                tx = self.text(y)
                if tx == "<":
                    angle += 1
                elif tx in (">", ">>"):
                    angle -= len(tx)
                elif tx == "," and angle <= 0:
                    bases.append(cur)
                    cur = []
                    continue
                if angle == 0 and is_name(tx) and tx not in ("public", "protected", "private", "virtual"):
                    cur.append(tx)
            bases.append(cur)
            bases = [b[-1] for b in bases if b]
        return name, bases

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
    """A return that reads nothing of the object: nothing, a literal, a constant, a local (or its Result), a watch's
    Gone(), a local callable's answer."""
    toks = toks_of(p, node)
    if toks and toks[0] == "!":
        toks = toks[1:]
    if not toks:
        return True
    if len(toks) == 3 and toks[1] == "::" and is_name(toks[0]) and is_name(toks[2]):
        return True  # an enumerator
    if len(toks) >= 3 and toks[1] == "(" and toks[-1] == ")" and is_local(p, fn, toks[0]) and \
            p.close(node.start + 2) == node.end - 1 and plain_tokens(p, node.start + 3, node.end - 1, fn):
        return True  # `return release();`: the caller's own step for the end
    if len(toks) == 1 and (toks[0] in ("true", "false", "nullptr", "TRUE", "FALSE") or toks[0][0].isdigit()):
        return True  # TRUE and FALSE: the window layer's literals of a message's answer
    for a, b in split_top(p, node.start + 1, node.end, "&&"):  # `return ok && !self.Gone() && Rest();`
        if p.text(a) == "!" and b - a == 6 and p.text(a + 2) == "." and p.text(a + 3) == "Gone":
            return True
        if not plain_tokens(p, a, b, fn):
            break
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
    steps = then.children if then.kind == "block" else [then]
    fn = enclosing_function(node)
    return bool(steps) and steps[-1].kind == "return" and all(plain_step(p, st, fn) for st in steps[:-1])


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
        if free_plain_call(p, s, fn) or plain_if(p, s, fn) or s.kind == "expr" and plain_tokens(p, s.start, s.end, fn):
            continue
        if s.kind == "break":
            loop = s.parent
            while loop is not None and loop.kind not in ("switch", "loop", "function", "lambda"):
                loop = loop.parent
            return loop is not None and loop.kind == "switch" and is_last(p, loop, fn)
        return False
    return None


CONTEXT = {}  # the classes and the call-outs of the files being checked, once they are known


def plain_if(p, s, fn):
    """`if (!DC) ReleaseDC(wnd, dc);`: an if that reads only locals and runs only such steps."""
    if s.kind != "if":
        return False
    paren = s.start + 1
    if not plain_tokens(p, paren + 1, p.close(paren), fn):
        return False
    for c in s.children:
        body = c.children if c.kind in ("else", "block") else [c]
        for st in body:
            if st.kind == "block":
                if not all(plain_step(p, x, fn) for x in st.children):
                    return False
            elif not plain_step(p, st, fn):
                return False
    return True


def free_plain_call(p, s, fn):
    """`EndPaint(wnd, &ps);`: a function of no class that calls nothing out, given only locals and literals."""
    name = p.text(s.start)
    if s.kind != "expr" or not is_name(name) or p.text(s.start + 1) != "(" or p.close(s.start + 1) != s.end - 1:
        return False
    if is_local(p, fn, name):
        return plain_tokens(p, s.start + 2, s.end - 1, fn)  # the caller's own step, a local callable
    model, calls = CONTEXT.get("model"), CONTEXT.get("calls")
    if model is None or calls is None or not model.free(name, p.rel) or \
            any(k in calls.callouts for k in model.free(name, p.rel)):
        return False
    cls = method_class(fn)
    if cls and model.method(cls, name) is not None or name in calls.answer_names or name in calls.callouts:
        return False
    return plain_tokens(p, s.start + 2, s.end - 1, fn)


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
        if parent.kind == "lambda":  # else the lambda's caller goes on with what it has
            return property_setter(p, parent) or lambda_callee(p, parent) in WALKS
        return is_last(p, parent, fn)
    if parent.kind in ("if", "else", "try", "switch"):
        return is_last(p, parent, fn)
    return False


def property_setter(p, lam):
    """Whether the lambda is a property table's setter (`IntProp<T>("Left", getter, [](T* c, int v) {...})`): the
    definitions reader watches the instance across each property it sets (docs/architecture.md §3)."""
    return lambda_callee(p, lam).endswith("Prop")


# The walks over a list whose entries the step may take out or free (platform/rtl/ListWalk.h): after a step the
# walk passes over the entries taken out and stops once the list's owner went, and it answers whether the owner
# lives. A step's last call is a last step.
WALKS = {"ForEach", "ForEachLastFirst", "ForEachChild", "ForEachChildOf", "ForEachFormLastFirst"}


def lambda_callee(p, lam):
    """The name of the call the lambda is an argument of (`IntProp<T>(..., [..] {...})`: "IntProp"), or ""."""
    x, steps = lam.start - 1, 0
    while x > 0 and steps < 400:
        tx = p.text(x)
        if tx in (")", "]", "}"):
            x = p.match.get(x, x) - 1
        elif tx in (";", "{"):
            return ""
        elif tx == "(":
            k = x - 1
            if p.text(k) == ">":
                while k > 0 and p.text(k) != "<":
                    k -= 1
                k -= 1
            return p.text(k) if is_name(p.text(k)) else ""
        else:
            x -= 1
        steps += 1
    return ""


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


def load_pending():
    """The calls the check refuses that are not mended yet, (FILE, FUNCTION, CALL): line and whether it is met."""
    entries = {}
    if os.path.exists(PENDING_FILE):
        with open(PENDING_FILE, encoding="utf-8") as f:
            for lineno, raw in enumerate(f, 1):
                parts = raw.split()
                if parts and not parts[0].startswith("#"):
                    if len(parts) != 3:
                        sys.exit(f"{PENDING_FILE}:{lineno}: an entry is FILE FUNCTION CALL")
                    entries[tuple(parts)] = [lineno, False]
    return entries


MACRO = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(\w+)(?:\([^)\n]*\))?((?:[^\n\\]|\\.|\\\n)*)", re.MULTILINE)
NODISCARD = re.compile(r"\[\[\s*nodiscard\s*\]\][^;{}()]*?(~?\w+)\s*\(")
FREE_NODISCARD = re.compile(r"^\[\[\s*nodiscard\s*\]\][^;{}()]*?(\w+)\s*\(", re.MULTILINE)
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
        self.p.rel = self.rel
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
    "wrapper": "calls out with no answer and the caller goes on",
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


# ---- The classes: whose method a call names -----------------------------------------------------

SMART = {"unique_ptr", "shared_ptr", "weak_ptr", "optional", "reference_wrapper", "atomic", "TacHandlerPtr",
         "TComponentRef", "TPtr"}
STORAGE = {"const", "volatile", "typename", "struct", "class", "*", "&", "&&", "static", "mutable", "inline",
           "constexpr", "virtual", "explicit", "friend", "extern", "unsigned", "signed"}


def template_args(toks, i):
    """The arguments of the template whose "<" is at toks[i], each a token list; and the index past its ">"."""
    args, cur, depth, k = [], [], 0, i
    while k < len(toks):
        tx = toks[k]
        if tx == "<":
            depth += 1
            if depth == 1:
                k += 1
                continue
        elif tx in (">", ">>"):
            depth -= len(tx)
            if depth <= 0:
                args.append(cur)
                return args, k + 1
        elif tx in ("(", "["):
            depth += 100
        elif tx in (")", "]"):
            depth -= 100
        elif tx == "," and depth == 1:
            args.append(cur)
            cur = []
            k += 1
            continue
        cur.append(tx)
        k += 1
    args.append(cur)
    return args, k


def type_name(toks):
    """The name of the type a declaration's type tokens spell, past scopes, pointers and smart pointers, and its
    template arguments: ("TCanvas", []), ("vector", [["TItem", "*"]]); ("", []) when none."""
    toks = [t for t in toks if t not in STORAGE]
    i = 0
    while i + 1 < len(toks) and is_name(toks[i]) and toks[i + 1] == "::":
        i += 2
    if i >= len(toks) or not (is_name(toks[i]) or toks[i] == "void"):
        return "", []
    name = toks[i]
    if toks[i + 1:i + 2] == ["<"]:
        args, _ = template_args(toks, i + 1)
        if name in SMART and args:
            return type_name(args[0])
        return name, args
    return name, []


GLOBAL = re.compile(r"^(?:(?:inline|extern|static|const|constexpr|thread_local)\s+)*"
                    r"([A-Za-z_][\w:]*(?:<[^;(){}\n]*>)?[\s*&]+)(\w+)\s*(?:=|;|\{)", re.MULTILINE)


class Model:
    """The classes of every file read: their bases, methods and data members; the functions defined; the events."""

    def __init__(self, sources):
        self.classes = {}  # name: {"bases", "methods": {name: {"virtual", "nodiscard", "ret"}}, "data": {name: toks}}
        self.aliases = {}  # `using X = Y;`: X's type tokens
        self.defs = {}  # key ("C::F", or "F" for a free function): [(source, function node)]
        self.free_ret = {}  # a free function's name: its return type's tokens
        for s in sources:
            p = s.p
            for name, bases, o, c in p.classes:
                cl = self.classes.setdefault(name, {"bases": [], "methods": {}, "data": {}})
                cl["bases"] += [b for b in bases if b not in cl["bases"] and b != name]
                self.members(p, name, cl, o, c)
            for x in range(p.n):
                if p.text(x) == "using" and is_name(p.text(x + 1)) and p.text(x + 2) == "=":
                    e = x + 3
                    while e < p.n and p.text(e) != ";":
                        e += 1
                    self.aliases[p.text(x + 1)] = [p.text(y) for y in range(x + 3, e)]
        self.derived = {}
        for name, cl in self.classes.items():
            for b in cl["bases"]:
                self.derived.setdefault(b, set()).add(name)
        spaces = set()
        for s in sources:
            p = s.p
            spaces.update(p.text(x + 1) for x in range(p.n) if p.text(x) == "namespace")
        for s in sources:
            for fn in s.p.functions:
                if fn.cls and fn.cls not in spaces and fn.cls not in self.classes:
                    self.classes[fn.cls] = {"bases": [], "methods": {}, "data": {}}  # defined, not declared here
        # A function of no class defined in more than one source file is each file's own (an unnamed namespace's).
        files = {}
        for s in sources:
            for fn in s.p.functions:
                if not (fn.cls in self.classes) and s.rel.endswith(".cpp"):
                    files.setdefault(fn.name.split("::")[-1], set()).add(s.rel)
        self.own = {n for n, rels in files.items() if len(rels) > 1}
        for s in sources:
            for fn in s.p.functions:
                bare = fn.name.split("::")[-1]
                cls = fn.cls if fn.cls in self.classes else ""
                key = cls + "::" + bare if cls else bare
                if not cls and bare in self.own and s.rel.endswith(".cpp"):
                    key = bare + "@" + s.rel
                fn.key = key
                self.defs.setdefault(key, []).append((s, fn))
                if cls:
                    m = self.classes[cls]["methods"].setdefault(bare, {"virtual": False, "nodiscard": False, "ret": fn.ret})
                    m["ret"] = m["ret"] or fn.ret
                else:
                    self.free_ret.setdefault(bare, fn.ret)
        self._ancestors = {}
        self.globals = {}  # a variable of no class: its type's tokens
        for s in sources:
            for m in GLOBAL.finditer(s.stripped):
                self.globals.setdefault(m.group(2), tokenize(m.group(1))[0])

    def members(self, p, cls, cl, o, c):
        """A class body's methods and data members."""
        k = o + 1
        first = k
        while k < c:
            tx = p.text(k)
            if tx in ("(", "["):
                k = p.close(k) + 1
                continue
            if tx == ":" and p.text(k - 1) in ("public", "protected", "private"):
                k += 1
                first = k
                continue
            if tx == "{":
                close = p.close(k)
                if p.body_kind(k) == "function":
                    self.member(p, cls, cl, first, k)
                    k = close + 1
                    first = k
                    continue
                if p.class_head(k) is not None:
                    k = close + 1
                    while k < c and p.text(k) != ";":
                        k += 1
                    k += 1
                    first = k
                    continue
                k = close + 1
                continue
            if tx == ";":
                self.member(p, cls, cl, first, k)
                first = k + 1
            k += 1

    def member(self, p, cls, cl, a, b):
        toks = [p.text(x) for x in range(a, b)]
        nodiscard = False
        while toks and toks[0] == "[":  # attributes
            depth, e = 0, 0
            for e, tx in enumerate(toks):
                depth += {"[": 1, "]": -1}.get(tx, 0)
                if depth == 0:
                    break
            nodiscard = nodiscard or "nodiscard" in toks[:e]
            toks = toks[e + 1:]
        if not toks or toks[0] in ("using", "typedef", "friend", "static_assert", "enum", "template", "public",
                                   "private", "protected"):
            return
        if "[" in toks and "nodiscard" in toks:
            nodiscard = True
            toks = [t for t in toks if t not in ("[", "]", "nodiscard")]
        angle = 0
        for i, tx in enumerate(toks):
            if tx == "<":
                angle += 1
            elif tx in (">", ">>"):
                angle = max(0, angle - len(tx))
            elif tx in ("=", "{") and not angle:
                break
            elif tx == "(" and not angle:
                name = toks[i - 1] if i else ""
                if not is_name(name) or name == cls or (i > 1 and toks[i - 2] in ("~", "operator")):
                    return
                m = cl["methods"].setdefault(name, {"virtual": False, "nodiscard": False, "ret": []})
                m["virtual"] = m["virtual"] or "virtual" in toks[:i] or "override" in toks[i:]
                m["nodiscard"] = m["nodiscard"] or nodiscard
                m["ret"] = m["ret"] or [t for t in toks[:i - 1] if t not in STORAGE or t in ("*", "&")]
                return
        # data members: `T A, *B = x;`
        parts, cur, depth = [], [], 0
        for tx in toks:
            if tx in ("<", "(", "[", "{"):
                depth += 1
            elif tx in (">", ")", "]", "}"):
                depth = max(0, depth - 1)
            elif tx == ">>":
                depth = max(0, depth - 2)
            elif tx == "," and not depth:
                parts.append(cur)
                cur = []
                continue
            cur.append(tx)
        parts.append(cur)
        base = None
        for part in parts:
            cut, depth = len(part), 0
            for i, tx in enumerate(part):
                if tx == "<":
                    depth += 1
                elif tx in (">", ">>"):
                    depth = max(0, depth - len(tx))
                elif tx in ("=", "{", "[", ":") and not depth:
                    cut = i
                    break
            decl = part[:cut]
            if base is None:
                if len(decl) < 2 or not is_name(decl[-1]):
                    return
                base = [t for t in decl[:-1] if t not in ("*", "&")]
                cl["data"][decl[-1]] = decl[:-1]
            elif decl and is_name(decl[-1]):
                cl["data"][decl[-1]] = base + decl[:-1]

    def resolve_type(self, toks, depth=0):
        """type_name through `using` aliases."""
        name, args = type_name(toks)
        if name in self.aliases and depth < 8 and name not in self.classes:
            return self.resolve_type(self.aliases[name], depth + 1)
        return name, args

    def ancestors(self, cls):
        """cls and its bases, nearest first."""
        if cls not in self._ancestors:
            out, todo = [], [cls]
            while todo:
                c = todo.pop(0)
                if c in out or c not in self.classes:
                    continue
                out.append(c)
                todo += self.classes[c]["bases"]
            self._ancestors[cls] = out
        return self._ancestors[cls]

    def descendants(self, cls):
        out, todo = set(), [cls]
        while todo:
            for d in self.derived.get(todo.pop(), ()):
                if d not in out:
                    out.add(d)
                    todo.append(d)
        return out

    def free(self, name, rel):
        """The keys of the functions of no class a call of name in the file rel may run."""
        if name + "@" + rel in self.defs:
            return [name + "@" + rel]
        if name in self.own:
            return sorted(k for k in self.defs if k.startswith(name + "@")) + ([name] if name in self.defs else [])
        return [name] if name in self.defs else []

    def method(self, cls, name):
        """The class nearest cls that declares a method name, or None."""
        for c in self.ancestors(cls):
            if name in self.classes[c]["methods"]:
                return c
        return None

    def data(self, cls, name):
        """The type tokens of cls's data member name (its own or a base's), or None."""
        for c in self.ancestors(cls):
            if name in self.classes[c]["data"]:
                return self.classes[c]["data"][name]
        return None

    def is_virtual(self, cls, name):
        return any(self.classes[c]["methods"].get(name, {}).get("virtual") for c in self.ancestors(cls))

    def targets(self, cls, name, dispatch=True):
        """The keys of the functions a call of cls's method name may run: the nearest definition, and with
        dispatch the overrides of the classes derived from cls when the method is virtual."""
        at = self.method(cls, name)
        if at is None:
            return []
        keys = [at + "::" + name]
        if dispatch and self.is_virtual(cls, name):
            keys += sorted(d + "::" + name for d in self.descendants(cls)
                           if name in self.classes[d]["methods"] and d + "::" + name in self.defs)
        return keys

    def answers(self, key):
        """Whether the function of key is declared [[nodiscard]]: it answers whether its object lives."""
        if "::" not in key:
            return False
        cls, name = key.split("::")
        return any(self.classes[c]["methods"].get(name, {}).get("nodiscard") for c in self.ancestors(cls))


def type_of(model, p, fn, a, b, depth=0):
    """The class of the object the expression a..b-1 names (a call's receiver), or "" when it is not known."""
    if a >= b or depth > 6:
        return ""
    while p.text(a) in ("*", "&") and a + 1 < b:
        a += 1
    if p.text(a) == "(" and p.close(a) == b - 1:
        return type_of(model, p, fn, a + 1, b - 1, depth + 1)
    last = p.text(b - 1)
    if b - a == 1:
        return name_type(model, p, fn, p.text(a))
    if last == ")":
        o = p.match.get(b - 1, a)
        if p.text(a) in ("static_cast", "dynamic_cast", "reinterpret_cast", "const_cast") and p.text(a + 1) == "<":
            return model.resolve_type([p.text(x) for x in range(a + 2, o - 1)])[0]
        if o - 1 >= a and is_name(p.text(o - 1)):  # a call: its return type
            return call_type(model, p, fn, o - 1, a, depth)
        return ""
    if last == "]":
        o = p.match.get(b - 1, a)
        owner = member_tokens(model, p, fn, a, o, depth)
        if owner:
            _, args = model.resolve_type(owner)
            if args:
                return model.resolve_type(args[0])[0]
        return ""
    if is_name(last) and p.text(b - 2) in (".", "->"):
        owner = type_of(model, p, fn, a, b - 2, depth + 1)
        if owner:
            t = model.data(owner, last)
            return model.resolve_type(t)[0] if t else ""
    return ""


def member_tokens(model, p, fn, a, b, depth):
    """The declared type tokens of the variable or member a..b-1 names, or None."""
    if b - a == 1:
        return var_tokens(model, p, fn, p.text(a))
    if is_name(p.text(b - 1)) and p.text(b - 2) in (".", "->"):
        owner = type_of(model, p, fn, a, b - 2, depth + 1)
        if owner:
            return model.data(owner, p.text(b - 1))
    return None


def call_type(model, p, fn, j, a, depth):
    """The class the call named at j (its receiver from a) answers, by its return type."""
    name = p.text(j)
    if p.text(j - 1) in (".", "->") and j - 1 > a:
        owner = type_of(model, p, fn, a, j - 1, depth + 1)
    elif p.text(j - 1) == "::" and j - 2 >= a and p.text(j - 2) in model.classes:
        owner = p.text(j - 2)
    else:
        owner = method_class(fn)
        if not owner or model.method(owner, name) is None:
            ret = model.free_ret.get(name)
            return model.resolve_type(ret)[0] if ret else ""
    if not owner:
        return ""
    at = model.method(owner, name)
    if at is None:
        return ""
    return model.resolve_type(model.classes[at]["methods"][name]["ret"])[0]


def method_class(fn):
    """The class whose method fn is, or the one a lambda is written in."""
    while fn is not None and fn.kind != "function":
        fn = enclosing_function(fn.parent)
    return fn.cls if fn is not None else ""


def var_tokens(model, p, fn, name):
    """The declared type tokens of a local, a parameter or a member of fn's class named name, or None."""
    f = fn
    while f is not None:
        if f.kind in ("function", "lambda"):
            toks = local_decl(p, f, name)
            if toks is not None:
                return toks
        f = f.parent
    cls = method_class(fn)
    if cls and model.data(cls, name) is not None:
        return model.data(cls, name)
    return model.globals.get(name)


def local_decl(p, f, name):
    """The type tokens name is declared with as a parameter of f or a local in its body, or None."""
    cache = p.__dict__.setdefault("_decls", {})
    key = (f.start, name)
    if key in cache:
        return cache[key]
    found = None
    k = f.start - 1  # the parameters: the last ")" before the body, past qualifiers
    while k > f.start - 24 and p.text(k) != ")":
        k -= 1
    if p.text(k) == ")":
        found = decl_in(p, p.match.get(k, k) + 1, k, name)
    if found is None:
        found = decl_in(p, f.start + 1, f.end, name)
    cache[key] = found
    return found


def decl_in(p, a, b, name):
    for x in range(a, b):
        if p.text(x) != name or p.text(x + 1) not in ("=", ";", "{", "(", ":", ",", ")", "["):
            continue
        prev = p.text(x - 1)
        if prev in (".", "->", "::") or not (is_name(prev) or prev in (">", "*", "&", "&&")) or \
                prev in ("return", "case", "else", "delete", "new", "throw", "goto"):
            continue
        toks = p.type_before(x - 1)
        if not toks:
            continue
        if toks[-1] == "auto" or toks[-2:] in (["auto", "*"], ["auto", "&"], ["auto", "&&"]):
            init = x + 2 if p.text(x + 1) in ("=", "{", "(") else None
            if init is None:
                return None
            tx = p.text(init)
            if tx in ("static_cast", "dynamic_cast", "reinterpret_cast", "const_cast") and p.text(init + 1) == "<":
                e = init + 2
                while e < b and p.text(e) != "(":
                    e += 1
                return [p.text(y) for y in range(init + 2, e - 1)]
            if tx == "new":
                return [p.text(init + 1)]
            if tx == "std" and p.text(init + 2) in ("make_unique", "make_shared") and p.text(init + 3) == "<":
                return [p.text(init + 4)]
            return None
        return toks
    return None


def name_type(model, p, fn, name):
    if name == "this":
        return method_class(fn)
    toks = var_tokens(model, p, fn, name)
    if toks is None:
        return ""
    return model.resolve_type(toks)[0]


def receiver(p, j):
    """Where the receiver of the call named at j starts (`a->b.F(`: at a), or j when it has none."""
    k = j
    while p.text(k - 1) in (".", "->"):
        x = k - 2
        if p.text(x) in (")", "]"):
            x = p.match.get(x, x)
            if is_name(p.text(x - 1)) or p.text(x - 1) == ">":
                x -= 1
                if p.text(x) == ">":  # static_cast<T*>(x)->
                    while x > 0 and p.text(x) != "<":
                        x -= 1
                    x -= 1
        elif not is_name(p.text(x)) and p.text(x) != "this":
            break
        while p.text(x - 1) == "::" and is_name(p.text(x - 2)):
            x -= 2
        while p.text(x - 1) in ("*", "&") and p.text(x - 2) == "(":
            x -= 1
        k = x
    return k


CHAINS = False  # --why: each refused call of a function that calls out says how it calls out


def chain(calls, keys):
    """How the first of keys calls out: its calls down to the primitive, `A -> B (file:line C)`."""
    out, key, seen = [], keys[0] if keys else None, set()
    while key is not None and key not in seen:
        seen.add(key)
        rel, line, call, nxt = calls.why.get(key, ("?", 0, "?", None))
        out.append(f"{key} ({rel}:{line} {call})")
        key = nxt
    return " -> ".join(out)


def fn_label(fn):
    """The name a refusal and the allow list give a function: a lambda goes by the function it is written in."""
    f = fn
    while f is not None and f.kind != "function":
        f = enclosing_function(f.parent)
    return f.name if f is not None else "(file)"


WATCH_READS = {"Gone", "Lives"}  # a watch's reading of the answer: no call-out
# Bases of many unrelated classes: a call through a pointer to one goes to its own method, not to every override.
GENERAL = {"TObject", "TPersistent", "TComponent", "TStrings", "TacThreadedTimer"}


class Calls:
    """Every call of the files read, what it runs, and which functions call out."""

    def __init__(self, sources, model, allow, seeds=None):
        self.model = model
        self.allow = allow
        self.answer_names = callout_names(sources)  # [[nodiscard]] functions and events, by name
        self.old_events = set()  # members named On... whose type is a plain std::function: call-outs, no answer
        self.events = set()  # the names of members whose type is an event that answers
        for cl in model.classes.values():
            for name, toks in cl["data"].items():
                t, _ = model.resolve_type(toks)
                if t == "function" and name.startswith("On"):
                    self.old_events.add(name)
                elif t == "TSenderEvent":
                    self.events.add(name)
        self.answer_names -= self.old_events
        self.free_answers = set()  # free functions declared [[nodiscard]]
        for src in sources:
            self.free_answers.update(FREE_NODISCARD.findall(src.stripped))
        self.answer_names |= self.events
        self.calls = []  # (source, name's token, statement, function, targets)
        for s in sources:
            for j, node in s.p.calls:
                fn = enclosing_function(node)
                if fn is None:
                    continue
                self.calls.append((s, j, node, fn, self.targets(s.p, j, fn, s.rel)))
        self.callouts = set()  # keys of the functions that call out
        self.seeds = seeds or {}
        self.why = {}  # a call-out's key: (file, line, call, the key of the call-out it calls) that makes it one
        self._stops = {}
        self.grow()

    def targets(self, p, j, fn, rel=""):
        """What the call named at j runs: a list of function keys, "event" (an event that answers), "old event"
        (one that answers nothing), or None when the receiver's class is not known (the call goes by its name)."""
        model, name, prev = self.model, p.text(j), p.text(j - 1)
        if prev == "::" and is_name(p.text(j - 2)):
            q = p.text(j - 2)
            if q in model.aliases and q not in model.classes:
                q = model.resolve_type(model.aliases[q])[0]
            if q in model.classes:
                return self.member(q, name, dispatch=False)
            return [] if q == "std" else None
        if prev == "::":  # `::SetParent(...)`: the function of no class, never a method of the caller's class
            return model.free(name, rel)
        if prev in (".", "->"):
            a = receiver(p, j)
            cls = type_of(model, p, fn, a, j - 1) if a < j - 1 else ""
            if not cls:
                return None
            # Through a pointer, the class it is declared with and the overrides of the classes derived from it,
            # but for the bases of many unrelated classes (a persistent's Assign would reach every AssignTo).
            return self.member(cls, name, cls not in GENERAL or p.text(a) == "this" and a == j - 2) \
                if cls in model.classes else []
        if local_decl_any(p, fn, name):
            return []  # a local callable
        cls = method_class(fn)
        if cls in model.classes:
            r = self.member(cls, name, True)
            if r:
                return r
        return model.free(name, rel) or None

    def member(self, cls, name, dispatch):
        model = self.model
        keys = model.targets(cls, name, dispatch)
        if keys:
            return keys
        toks = model.data(cls, name)
        if toks is None:
            return []
        t, _ = model.resolve_type(toks)
        if t == "TSenderEvent" or t.endswith("Event") and t not in model.classes:
            return "event"
        if t == "function":
            return "old event" if name.startswith("On") else "service"  # a table of functions: by the name
        return []

    def gone_value(self, targets):
        """What the answer of a call of targets is when its object went: False, or True for a function that answers
        whether its caller must stop (`if (DoKeyDown(M)) return;`)."""
        return isinstance(targets, list) and any(self.stops(k) for k in targets)

    def stops(self, key):
        if key not in self._stops:
            self._stops[key] = False
            for s, fn in self.model.defs.get(key, []):
                v = stop_answer(s.p, fn, self.answer_names)
                if v is not None:
                    self._stops[key] = v
                    break
        return self._stops[key]

    def answers(self, key):
        return self.model.answers(key) or "::" not in key and key.split("@")[0] in self.free_answers

    def kind(self, p, j, targets):
        """"answer" (a call-out whose answer says whether the object lives), "void" (a call-out with no such
        answer), or None."""
        if targets == "event":
            return "answer"
        if targets == "old event":
            return "void"
        if targets == "service":  # filled with a function of its name
            return "void" if (p.text(j) in self.any_name or p.text(j) in self.by_name) and not value_used(p, j) else None
        name = p.text(j)
        if name in WATCH_READS:
            return None
        if targets is None:
            if name in self.by_name and not value_used(p, j):
                return "void"
            if name in self.answer_names:
                return "answer"
            return None
        answer = any(self.answers(k) for k in targets)
        void = any(k in self.callouts and not self.answers(k) for k in targets)
        if answer and (not void or value_used(p, j)):
            return "answer"
        return "void" if void else None

    def grow(self):
        """The functions that call out: each that calls a call-out, until no more are found."""
        model = self.model
        by_fn = {}
        # Only a function that answers nothing is followed: one that answers a value (a handle, a count) hands
        # its caller what it found, and a [[nodiscard]] one answers whether its object lives.
        self.void = {key for key, defs in model.defs.items() if all(fn.void for _, fn in defs)}
        for c in self.calls:
            fn = c[3]
            if fn.kind == "function":
                by_fn.setdefault(fn.key, []).append(c)
        while True:
            names = {}
            for key in model.defs:
                names.setdefault(key.split("::")[-1].split("@")[0], []).append(key)
            self.by_name = {n for n, keys in names.items()
                            if all(k in self.callouts and not self.answers(k) for k in keys)} | \
                (self.old_events - set(names))
            self.any_name = {n for n, keys in names.items()  # functions of no class, as a table is filled with
                             if any("::" not in k and k in self.callouts and not self.answers(k) for k in keys)}
            grown = False
            for key, at in self.seeds.items():
                if key in self.void and key not in self.callouts:
                    self.callouts.add(key)
                    self.why[key] = at
                    grown = True
            for key, calls in by_fn.items():
                if key in self.callouts or key not in self.void:
                    continue
                for s, j, node, fn, targets in calls:
                    if self.kind(s.p, j, targets) and not (isinstance(targets, list) and key in targets) \
                            and not allowed(self.allow, s.rel, fn_label(fn), s.p.text(j)):
                        self.callouts.add(key)
                        nxt = [k for k in targets if k in self.callouts] if isinstance(targets, list) else []
                        self.why[key] = (s.rel, s.p.lines[j], s.p.text(j), nxt[0] if nxt else None)
                        grown = True
                        break
            if not grown:
                return


def stop_answer(p, fn, names):
    """What fn answers once its object went, read from its first `if (<gone>) return <literal>;`: True, False,
    or None when it has none."""
    ifs, todo = [], list(fn.children)
    while todo:  # its own statements, not those of lambdas in it
        st = todo.pop(0)
        if st.kind == "if":
            ifs.append(st.start)
        todo += st.children
    for x in sorted(ifs):
        if p.text(x + 1) != "(":
            continue
        c = p.close(x + 1)
        if p.text(c + 1) != "return" or p.text(c + 3) != ";":
            continue
        lit = p.text(c + 2)
        if lit not in ("true", "TRUE", "false", "FALSE"):
            continue
        gone = False
        for y in range(x + 2, c):
            if p.text(y) == "Gone" and p.text(y + 1) == "(" and p.text(y - 1) == "." and p.text(y - 3) != "!":
                gone = True
        if p.text(x + 2) == "!" and is_name(p.text(x + 3)) and p.text(x + 3) in names and \
                p.text(x + 3) not in WATCH_READS:
            k = x + 4
            if p.text(k) == "<":
                while k < c and p.text(k) != "(":
                    k += 1
            if p.text(k) == "(" and p.close(k) == c - 1:
                gone = True
        if gone:
            return lit in ("true", "TRUE")
    return None


def local_decl_any(p, fn, name):
    f = fn
    while f is not None:
        if f.kind in ("function", "lambda") and local_decl(p, f, name) is not None:
            return True
        f = f.parent
    return False


def check_files(files, allow, wrappers=True):
    """The refusals over files, (path, rel) each: a macro, and with wrappers a function that calls out, in one
    is followed to its callers in all."""
    follow = wrappers
    sources = [Source(path, rel) for path, rel in files]
    macros = dropping_macros(sources)
    for s in sources:
        s.parse(macros)
    model = Model(sources)
    callouts = callout_names(sources)
    refused = []  # (rel, line, text)
    reads = {}  # a member's name: whether any source reads it
    seeds = {}  # functions that drop an answer: they call out
    judged = set()  # the statements whose dropped answer is refused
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
            fname = fn_label(fn)
            if allowed(allow, s.rel, fname, d.call):
                continue
            verdict = judge(p, d, fn, lambda name: reads.setdefault(name, read_in(sources, name)))
            if verdict == "looked":
                continue
            if fn is not None and fn.kind == "function" and \
                    (d.how == "macro" or d.call in callouts or re.match(r"On[A-Z]", d.call)):
                seeds.setdefault(fn.key, (s.rel, p.lines[d.at], d.call, None))
            if verdict:
                continue
            judged.add(d.node)
            why = "outside any function" if fn is None else WHY[d.how]
            refused.append((s.rel, p.lines[d.at], f"({d.call}) in {fname}: {why}"))
    calls = Calls(sources, model, allow, seeds)
    CONTEXT.update(model=model, calls=calls)
    for s, j, node, fn, targets in calls.calls:
        p = s.p
        name = p.text(j)
        kind = calls.kind(p, j, targets)
        if kind is None:
            continue
        why = None
        if kind == "void":
            if fn.kind == "function" and isinstance(targets, list) and fn.key in targets:
                continue  # a function calling itself
            if not follow or is_last(p, node, fn):
                continue
            why = WHY["wrapper"]
        elif node in judged or node.kind == "cond" and node.parent in judged:
            continue
        else:
            why = answer_verdict(p, model, j, node, fn, calls.gone_value(targets))
        if why is None or allowed(allow, s.rel, fn_label(fn), name):
            continue
        if CHAINS and kind == "void" and isinstance(targets, list):
            why += " [" + chain(calls, [k for k in targets if k in calls.callouts]) + "]"
        refused.append((s.rel, p.lines[j], f"({name}) in {fn_label(fn)}: {why}"))
    return [f"{rel}:{line}: {text}" for rel, line, text in sorted(set(refused))]


# ---- An answer read: is it obeyed? ----------------------------------------------------------------


def call_span(p, j):
    """The tokens of the call named at j, its receiver included: (first, past its last)."""
    a = receiver(p, j)
    k = j + 1
    if p.text(k) == "<":
        while k < p.n and p.text(k) not in (">", "(", ";"):
            k += 1
        k += 1
    return a, p.close(k) + 1 if p.text(k) == "(" else j + 1


def split_top(p, a, b, op):
    parts, depth, first = [], 0, a
    for k in range(a, b):
        tx = p.text(k)
        depth += NEST.get(tx, 0)
        if depth == 0 and tx == op:
            parts.append((first, k))
            first = k + 1
    parts.append((first, b))
    return parts


def plain_tokens(p, a, b, fn):
    """Whether a..b-1 reads only locals, literals and a watch's Gone(): nothing of the object."""
    for x in range(a, b):
        tx = p.text(x)
        if not is_name(tx) or tx in ("true", "false", "nullptr", "TRUE", "FALSE", "const", "bool", "int", "auto"):
            continue
        if tx == "Gone" and p.text(x - 1) == ".":
            continue
        if p.text(x - 1) == "->":
            return False  # through a pointer: it may be the object's
        if p.text(x - 1) == "." and x - 2 >= a:
            continue  # a member of a local or a global (its method too), judged with it
        if not is_local(p, fn, tx) and not global_name(p, x, fn):
            return False
    return True


def global_name(p, x, fn):
    """Whether the name at x is no member of fn's class: a global, a constant, an enumerator, a type."""
    model, calls = CONTEXT.get("model"), CONTEXT.get("calls")
    cls = method_class(fn)
    if model is None or p.text(x + 1) == "<" or p.text(x - 1) == "::":
        return False
    name = p.text(x)
    if cls and (model.data(cls, name) is not None or model.method(cls, name) is not None):
        return False
    if p.text(x + 1) == "(":  # a function of no class, defined here, that calls nothing out; a cast
        keys = model.free(name, p.rel)
        return name.isupper() or bool(keys) and name not in calls.answer_names and not any(k in calls.callouts for k in keys)
    if p.text(x + 1) == "::":
        return True
    return name in model.globals or name.isupper()


class Passed(Exception):
    """The answer is handed on (an argument, a comparison): not followed here."""


def cond_value(p, a, b, span, gone, fn, called=False):
    """What a..b-1 is when the answer at span says gone (gone: the value that span then has): (value, called,
    touched): value True, False or None (either), called: whether span ran, touched: whether something that is
    not plain ran after it."""
    while p.text(a) == "(" and p.close(a) == b - 1:
        a, b = a + 1, b - 1
    for op, stop in (("||", True), ("&&", False)):
        parts = split_top(p, a, b, op)
        if len(parts) > 1:
            value, touched = not stop, False
            for x, e in parts:
                before = called
                v, called, t = cond_value(p, x, e, span, gone, fn, called)
                if not called:
                    continue  # ran before the answer, and let it run: its value is what let the chain go on
                touched = touched or t
                if v is stop:
                    return stop, called, touched
                if v is None:
                    value = None
            return value, called, touched
    if p.text(a) == "!":
        v, called, t = cond_value(p, a + 1, b, span, gone, fn, called)
        return (None if v is None else not v), called, t
    if (a, b) == span:
        return gone, True, False
    if a <= span[0] and span[1] <= b:
        raise Passed()
    if b - a == 5 and is_name(p.text(a)) and p.text(a + 1) in (".", "->") and p.text(a + 2) in WATCH_READS \
            and p.text(a + 3) == "(":
        return p.text(a + 2) == "Gone", called, False  # a watch over the object: it went
    if b - a == 3 and p.text(a) in ("gone", "Gone") and is_local(p, fn, p.text(a)):
        return True, called, False  # the caller's own watch: `auto gone = [&] { return self.Gone(); };`
    return None, called, called and not plain_tokens(p, a, b, fn)


def branch_verdict(p, stmt, if_node, fn):
    """Whether nothing of the object runs on a branch: its own steps, then what follows the if."""
    if stmt is None:
        return is_last(p, if_node, fn)
    stmts = stmt.children if stmt.kind == "block" else [stmt]
    v = rest_verdict(p, stmts, fn)
    return is_last(p, if_node, fn) if v is None else v


def obeyed(p, owner, a, b, span, gone, fn):
    """The verdict on an answer at span read in owner, an if's or a loop's condition a..b-1, or a return's value:
    None when nothing of the object runs after it says gone, else why."""
    try:
        value, _, touched = cond_value(p, a, b, span, gone, fn)
    except Passed:
        return None
    if touched:
        return "the expression goes on with the object after the answer said it is gone"
    if owner.kind == "return":
        return None
    if owner.kind == "loop":
        if value is False:
            return None if is_last(p, owner, fn) else "the loop ends when the answer says gone and the caller goes on"
        return "the loop goes on after the answer said gone"
    if owner.kind != "if":
        return None
    then = owner.children[0] if owner.children else None
    els = next((c.children[0] for c in owner.children if c.kind == "else" and c.children), None)
    paths = {True: [then], False: [els], None: [then, els]}[value]
    if all(branch_verdict(p, st, owner, fn) for st in paths):
        return None
    return "the caller goes on with the object on a path where the answer said it is gone"


def plain_step(p, st, fn):
    if result_write(p, st) or gone_check(p, st) or alive_guard(p, st) or free_plain_call(p, st, fn) or \
            plain_if(p, st, fn):
        return True
    return st.kind == "expr" and plain_tokens(p, st.start, st.end, fn)


def mentions(p, st, name):
    return any(p.text(x) == name and p.text(x - 1) not in (".", "->", "::") for x in range(st.start, st.end + 1))


def follow_local(p, node, name, gone, fn):
    """An answer kept in a local: the steps until it is looked at must not touch the object, and the look must
    obey it. None when sound, else why."""
    cur = node
    while cur is not None and cur is not fn:
        parent = cur.parent
        if parent is None or parent.kind == "loop":
            return None
        if parent.kind in ("function", "lambda", "block"):
            for st in parent.children[parent.children.index(cur) + 1:]:
                if gone_check(p, st):
                    return None  # the watch's answer is looked at instead
                if not mentions(p, st, name):
                    if plain_step(p, st, fn):
                        continue
                    return "the caller goes on with the object before it looks at the answer it keeps"
                if st.kind == "expr" and p.text(st.start) == name and p.text(st.start + 1) in ASSIGN and \
                        not any(p.text(x) == name for x in range(st.start + 2, st.end)):
                    return "the answer it keeps is overwritten before it is looked at"
                if st.kind == "return":
                    return None
                if st.kind in ("if", "loop"):
                    paren = st.start + 1 + (p.text(st.start + 1) == "constexpr")
                    if p.text(st.start) == "do":
                        return None
                    at = [x for x in range(paren + 1, p.close(paren)) if p.text(x) == name and
                          p.text(x - 1) not in (".", "->", "::")]
                    if len(at) == 1:
                        return obeyed(p, st, paren + 1, p.close(paren), (at[0], at[0] + 1), gone, fn)
                return None
            if parent.kind in ("function", "lambda"):
                return None
        cur = parent
    return None


def answer_verdict(p, model, j, node, fn, gone=False):
    """Whether the answer of the call-out named at j is obeyed: None, or why not. A dropped answer is judged
    with the drops."""
    span = call_span(p, j)
    if node.kind == "cond":
        owner = node.parent
        if owner.kind not in ("if", "loop") or p.text(owner.start) in ("switch", "do"):
            return None
        return obeyed(p, owner, node.start + 1, node.end, span, gone, fn)
    if node.kind == "return":
        return obeyed(p, node, node.start + 1, node.end, span, gone, fn)
    if node.kind != "expr":
        return None
    # `bool ok = [!]F();`, `ok = F();`, `FAlive = F() ? true : false;`
    k = node.start
    eq, depth = None, 0
    for x in range(node.start, span[0]):
        depth += NEST.get(p.text(x), 0)
        if depth == 0 and p.text(x) in ASSIGN:
            eq = x
            break
    if eq is None:
        return None
    first = eq + 1
    nots = 0
    while p.text(first) == "!":
        first, nots = first + 1, nots + 1
    name = p.text(eq - 1)
    left = [p.text(x) for x in range(k, eq)]
    if left[:2] == ["this", "->"]:
        left = left[2:]
    member = len(left) == 1 and is_name(left[0]) and not is_local(p, fn, left[0]) and \
        bool(method_class(fn)) and model.data(method_class(fn), left[0]) is not None
    inside = [x for x in range(first, span[0]) if p.text(x) in ("(", "[", "{") and p.close(x) >= span[1]]
    if member and not inside:
        return "the answer is kept in the object, which it may have said is gone"
    if (first, node.end) == span and is_name(name) and p.text(eq) == "=" and \
            not any(t in (".", "->", "[", "(") for t in left):
        return follow_local(p, node, name, gone != bool(nots % 2), fn)
    return None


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


def check_file(path, rel, allow, wrappers=True):
    return check_files([(path, rel)], allow, wrappers)


def main(argv):
    allow = load_allow()
    global CHAINS
    follow = "--wrappers" in argv
    CHAINS = "--why" in argv
    argv = [a for a in argv if a not in ("--wrappers", "--why")]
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
        pending = load_pending()
        kept = []
        for r in refused:
            m = re.match(r"(\S+?):\d+: \((\w+)\) in (\S+): ", r)
            key = m and (m.group(1), m.group(3), m.group(2))
            if key in pending:
                pending[key][1] = True
                continue
            kept.append(r)
        refused = kept
        for (rel, fname, call), (line, used) in sorted(pending.items(), key=lambda e: e[1][0]):
            if not used:  # told, not refused: whoever mends a call may not know of the list
                print(f"{PENDING_FILE}:{line}: {rel} {fname} {call} is mended: take the entry out", file=sys.stderr)
        waiting = sum(1 for _, used in pending.values() if used)
        if waiting:
            print(f"check-callouts: {waiting} call(s) listed in {os.path.relpath(PENDING_FILE, ROOT)} still to mend",
                  file=sys.stderr)
    for r in refused:
        print(r)
    if refused:
        print(f"check-callouts: {len(refused)} answer(s) of a call-out thrown away while the caller goes on "
              "(docs/architecture.md, \"Code that hands control to the program\")", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
