"""The core's regex engine against Python's re.subn: realistic patterns on CJK, ASCII and
full-width text from Hypothesis, replacement templates, what it refuses, and sweeps of the
classes and case rules over every character."""
import re
import sys
import unicodedata

import pytest
from hypothesis import given, settings, strategies as st

from dataprocess import _core

ALPHABET = "abcdxyzABCiIıİ_-.,;:*$ \t\n0123456789１２３４５中文电话号码北京上海元，。、（）\u3000\x1c\x85"
TEXTS = st.text(st.sampled_from(ALPHABET), max_size=40)

# (pattern, replacement): what users write in the window, and the corners of the translation.
PATTERNS = [
    (r"(1\d{2})\d{4}(\d{4})", r"\1****\2"),
    (r"\s+", " "),
    (r"^\s*$", "<empty>"),
    (r"[，,]", ";"),
    (r"(?P<area>\d{3})-?(?P<num>\d+)", r"\g<num>(\g<area>)"),
    (r"(?i)abc", "X"),
    (r"(?i)[a-c]+|I", "<\\g<0>>"),
    (r"(?i)i", "."),
    (r"(?i:A)b", "+"),
    (r"北京|上海|北", "城市"),
    (r"x*", "-"),
    (r"a*?", "-"),
    (r"a|", "-"),
    (r"(?:ab)+|c?", "[\\g<0>]"),
    (r"^", ">"),
    (r"$", "<"),
    (r"(?m)^\w", "^"),
    (r"(?m)$", "$"),
    (r"\A|\Z", "|"),
    (r"\b", "|"),
    (r"\B", "|"),
    (r"(\d+)(?=元)", r"<\1>"),
    (r"(?<=号)\d", "#"),
    (r"(?<!\d)\d{2}(?!\d)", "##"),
    (r"(\w)\1", r"\1"),
    (r"[^\d\s]+", "_"),
    (r"\d{2,}", "N"),
    (r"\d{,2}", "N"),
    (r"a{2}b{1,}", "N"),
    (r"(a)|b", r"[\1]"),
    (r"(?:(a)|b)+", r"[\1]"),  # a group keeps its last match in a repeat
    (r"(a*)+c?", r"[\1]"),
    (r"(a|ab)(c|bcd)?(d*)", r"\1-\2-\3"),
    (r"(a)(?(1)b|c)", "?"),
    (r".", "."),
    (r"(?s).+", "all"),
    (r"\W+", " "),
    (r"\S+", "S"),
    (r"[\s\d]+", "_"),
    (r"(?x) \d+ # digits", "N"),
    (r"\u4e2d|\x41|\101|\0", "!"),
    (r"\.|\*|\$|\-", r"\\"),
    (r"[]a]|[^]\w\s]", "~"),
    (r"\t|\n", r"\n"),
    (r"{|{}|a{,}|x{1", "~"),
    (r"电话(?P<n>\d*)", r"\g<n>\-\101\0"),
]


@pytest.mark.parametrize("pattern, replacement", PATTERNS)
@settings(max_examples=60, deadline=None)
@given(text=TEXTS)
def test_replacements_agree_with_python(pattern, replacement, text):
    assert _core.regex_sub(pattern, replacement, text) == re.subn(pattern, replacement, text)


@pytest.mark.parametrize("pattern", [r"\d+", r"[a-z]", r"\w+|\s", r"(?i)x", r"(.)(?=\1)", r""])
@settings(max_examples=100, deadline=None)
@given(text=st.text(max_size=30))
def test_any_text_agrees_with_python(pattern, text):
    assert _core.regex_sub(pattern, "<\\g<0>>", text) == re.subn(pattern, "<\\g<0>>", text)


@pytest.mark.skipif(sys.version_info < (3, 11), reason="possessive repeats and atomic groups are new in Python 3.11")
@pytest.mark.parametrize("pattern", [r"a++b", r"\d*+\d", r"(?>a|ab)c", r"(?>\w+)\s"])
@settings(max_examples=60, deadline=None)
@given(text=TEXTS)
def test_possessive_repeats_and_atomic_groups_agree_with_python(pattern, text):
    assert _core.regex_sub(pattern, "-", text) == re.subn(pattern, "-", text)


ATOMS = st.sampled_from(["a", "b", "i", "I", "中", "１", "1", ".", r"\d", r"\w", r"\s", r"\W", r"\S", "[a-c]", "[^a中]",
                         r"[\d\s]", "[^\\S]", "[]a]", "^", "$", r"\b", r"\B", r"\A", r"\Z", r"\.", "-", " ", "{",
                         r"\x41", r"\u4e2d", r"\1", "(?P=n)", "(?(1)a|b)"])


def combine(parts):
    quantified = st.tuples(parts, st.sampled_from(["*", "+", "?", "*?", "+?", "{2}", "{1,2}", "{,2}"])).map("".join)
    grouped = parts.map(lambda part: "(%s)" % part) | parts.map(lambda part: "(?:%s)" % part)
    looked = (parts.map(lambda part: "(?=%s)" % part) | parts.map(lambda part: "(?!%s)" % part)
              | ATOMS.map(lambda atom: "(?<=%s)" % atom) | ATOMS.map(lambda atom: "(?<!%s)" % atom))
    return (st.lists(parts, min_size=2, max_size=3).map("".join) | st.lists(parts, min_size=2, max_size=3).map("|".join)
            | quantified | grouped | looked)


# Sometimes a named group first, for the references to it.
PATTERNS_FROM_PARTS = st.tuples(st.sampled_from(["", "(?i)", "(?m)", "(?s)"]), st.sampled_from(["", "(?P<n>a|中)?"]),
                                st.recursive(ATOMS, combine, max_leaves=6)).map("".join)


@settings(max_examples=500, deadline=None)
@given(pattern=PATTERNS_FROM_PARTS, text=TEXTS)
def test_generated_patterns_agree_with_python_wherever_the_engine_takes_them(pattern, text):
    try:
        compiled = re.compile(pattern)
    except (re.error, RuntimeError):  # Python 3.8 fails so on a condition on a missing group
        return
    replacement = "<\\g<0>|\\1>" if compiled.groups else "<\\g<0>>"
    result = _core.regex_sub(pattern, replacement, text)
    if result is not None:
        assert result == compiled.subn(replacement, text)


def test_long_text_with_many_matches_agrees_with_python():
    text = "客户13812345678，备注 x-y 号码１２３ " * 5000
    for pattern, replacement in PATTERNS[:6]:
        assert _core.regex_sub(pattern, replacement, text) == re.subn(pattern, replacement, text), pattern


TEMPLATES = [r"\1", r"\2", r"\g<1>", r"\g<0>", r"\g<name>", r"\g<2>\g<1>", r"\\", r"\n\t\a\b\f\r\v", r"\-", r"\中",
             r"\0", r"\08", r"\101", r"\18", "前\\1后", r"\x", r"\q", "a\\", r"\3", r"\10", r"\g<3>",
             r"\g<x>", r"\g<>", r"\g<1", r"\g", r"\400", r"\g< 1>"]


@pytest.mark.parametrize("template", TEMPLATES)
@pytest.mark.filterwarnings("ignore:bad character in group name:DeprecationWarning")  # \g< 1>, Python 3.11
def test_replacement_templates_follow_python_or_are_left_to_it(template):
    # Valid templates give Python's text; invalid ones are refused, and re reports the error.
    pattern, text = r"(a)(?P<name>b)?", "ab a c"
    try:
        expected = re.subn(pattern, template, text)
    except (re.error, IndexError):
        assert _core.regex_sub(pattern, template, text) is None
        return
    # int(" 1") is 1 to Python; this engine takes only plain digits and leaves the rest to re.
    assert _core.regex_sub(pattern, template, text) == (None if template == r"\g< 1>" else expected)


@pytest.mark.parametrize("pattern", [
    r"\N{DIGIT ONE}",  # a character name
    r"(?a)(?i)k",  # ASCII-only case folding
    r"(?a:\w)",
    r"(?i)é",  # case rules beyond ASCII and full-width Latin
    r"(?i)[à-ÿ]",
    r"(?i)(a)\1",  # backreferences compare by Python's lower-case mapping
    r"a(?i)b",  # a global flag in the middle
    r"x{70000}",
])
def test_patterns_this_engine_cannot_match_as_python_are_left_to_it(pattern):
    assert _core.regex_sub(pattern, "-", "abc") is None


@pytest.mark.parametrize("pattern", [r"(", r"a)", r"[a", r"*a", r"a**", r"(?P<1>a)", r"\p{L}", r"(?<=a+)b", r"\k", r"\9"])
def test_patterns_python_rejects_are_left_to_it(pattern):
    with pytest.raises(re.error):
        re.compile(pattern)
    assert _core.regex_sub(pattern, "-", "abc") is None


def every_character():
    """Every character assigned in this Python's Unicode version (its classes are defined only
    for those), surrogates aside."""
    return "".join(chr(code) for code in range(sys.maxunicode + 1)
                   if unicodedata.category(chr(code)) not in ("Cn", "Cs"))


ALL_CHARACTERS = every_character()
FULL_WIDTH = "ＡａＩｉＫｋＳｓＺｚ"


@pytest.mark.parametrize("pattern", [
    r"\d", r"\D", r"\w", r"\W", r"\s", r"\S", r".", r"(?s).", r"\b", r"\B", r"[\d\s]", r"[^\w]", r"[\S]",
    r"[^\W\d]", r"[\D一-龥]", r"[^\s\w]", r"[\w.-]",
    r"(?i)[a-z]", r"(?i)[^a-z]", r"(?i)[Ａ-ｚ]", r"(?a)\w", r"(?a)\s",
] + ["(?i)" + letter for letter in "abcdefghijklmnopqrstuvwxyzIKS" + FULL_WIDTH])
def test_classes_and_case_rules_agree_with_python_over_every_character(pattern):
    assert _core.regex_sub(pattern, "", ALL_CHARACTERS) == re.subn(pattern, "", ALL_CHARACTERS)


def test_a_pathological_pattern_fails_with_a_reason_instead_of_running_for_ever():
    with pytest.raises(ValueError, match="too complex"):
        _core.regex_sub(r"(a|aa)+c", "-", "a" * 60 + "bc")
