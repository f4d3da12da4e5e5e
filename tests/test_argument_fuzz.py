"""The hooks' argument checks, fuzzed: random positional counts and keyword sets, through the
instance and through the class, against a small model of the matching rules. The outcome (None,
or TypeError with its exact message) must agree, and a refused call of a two-parameter hook must
carry the hook's own traceback entry as its innermost one; the one-parameter hook adds none."""
import importlib.machinery
import os
import sys
import traceback

import pytest
from hypothesis import given, settings, strategies as st

import DataProcessUi

MODULE_FILE = "DataProcessUi" + importlib.machinery.SOURCE_SUFFIXES[0]
THIS_FILE = os.path.abspath(__file__)

# Every hook with its parameters and source line.
HOOKS = {
    "on_labExplain_click": 540,
    "on_lblSrcFolder_click": 544,
    "on_lblSaveFolder_click": 547,
    "on_selFilesType_click": 550,
    "on_cbtnShtNum_click": 553,
    "on_entryShtNumOrName_FocusOut": 556,
    "on_btnXlsToXlsx_click": 559,
    "on_btnColFilter_click": 562,
    "on_btnQuantity_click": 565,
    "on_btnRowFilter_click": 568,
    "on_btnFindReplace_click": 571,
    "on_removeRowsType_click": 574,
    "on_btnRemoveRows_click": 577,
    "on_btnMerge_click": 580,
    "on_btnMergeText_click": 583,
    "on_btnInsertHead_click": 586,
    "on_btnIntersectionMerge_click": 589,
}
ONE_PARAMETER = {"on_btnXlsToXlsx_click"}
# The parameter names, near misses of them, other names, and keys that are not strings (a host
# passing a row keyed by column number, or bytes read from a file).
KEYWORDS = ["self", "event", "Self", "events", "evt", "extra", "", "self\x00", 0, 1, b"event", None]
# From 3.9 the interpreter refuses a ** mapping with a key that is not a str before the call.
CALLER_CHECKS_KEYWORDS = sys.version_info >= (3, 9)
CALLER_MESSAGE = "keywords must be strings"


def expected_message(hook, n, keywords):
    """What calling `hook` with n positional arguments (self included) and these keywords, in this
    order, gives: None when accepted, else the TypeError message."""
    if CALLER_CHECKS_KEYWORDS and not all(isinstance(keyword, str) for keyword in keywords):
        return CALLER_MESSAGE
    if hook in ONE_PARAMETER:
        if keywords:
            return "%s() takes no keyword arguments" % hook
        if n != 1:
            return "%s() takes exactly one argument (%d given)" % (hook, n)
        return None

    def count(given):
        return "%s() takes exactly 2 positional arguments (%d given)" % (hook, given)

    if not keywords:
        return count(n) if n != 2 else None
    if not all(isinstance(keyword, str) for keyword in keywords):
        return "%s() keywords must be strings" % hook
    if n > 2:
        return count(n)
    parameters = ("self", "event")
    positional = parameters[:n]
    remaining = list(keywords)
    for parameter in parameters[n:]:
        if parameter not in remaining:
            return count(0 if parameter == "self" else 1)
        remaining.remove(parameter)
    for keyword in remaining:
        if keyword in positional:
            return "%s() got multiple values for keyword argument '%s'" % (hook, keyword)
        return "%s() got an unexpected keyword argument '%s'" % (hook, keyword)
    return None


@pytest.fixture(scope="module")
def window():
    window = DataProcessUi.MyFrame()
    yield window
    window.destroy()


calls = st.fixed_dictionaries({
    "hook": st.sampled_from(sorted(HOOKS)),
    "through": st.sampled_from(["instance", "class"]),
    "positional": st.integers(min_value=0, max_value=4),
    "keywords": st.lists(st.sampled_from(KEYWORDS), unique=True, max_size=4),
})


@settings(max_examples=1500, deadline=None)
@given(call=calls)
def test_hook_arguments_match_the_model(window, call):
    hook, keywords = call["hook"], call["keywords"]
    args = tuple(object() for _ in range(call["positional"]))
    kwargs = {keyword: object() for keyword in keywords}
    if call["through"] == "instance":
        function, n = getattr(window, hook), call["positional"] + 1
    else:
        function, n = getattr(DataProcessUi.MyFrame, hook), call["positional"]
    message = expected_message(hook, n, keywords)

    if message is None:
        assert function(*args, **kwargs) is None
        return
    with pytest.raises(TypeError) as raised:
        function(*args, **kwargs)
    assert str(raised.value) == message
    innermost = traceback.extract_tb(raised.value.__traceback__)[-1]
    if hook in ONE_PARAMETER or message == CALLER_MESSAGE:
        assert (innermost.filename, innermost.name) == (THIS_FILE, test_hook_arguments_match_the_model.__name__)
    else:
        assert (innermost.filename, innermost.lineno, innermost.name) == \
            (MODULE_FILE, HOOKS[hook], "DataProcessUi.MyFrame." + hook)


# The model itself, on the cases whose outcome is written out for on_btnColFilter_click.
@pytest.mark.parametrize("n, keywords, message", [
    (2, [], None),
    (1, ["event"], None),
    (0, ["self", "event"], None),
    (1, [], "on_btnColFilter_click() takes exactly 2 positional arguments (1 given)"),
    (4, [], "on_btnColFilter_click() takes exactly 2 positional arguments (4 given)"),
    (2, ["event"], "on_btnColFilter_click() got multiple values for keyword argument 'event'"),
    (2, ["colour"], "on_btnColFilter_click() got an unexpected keyword argument 'colour'"),
    (4, [0, "event"], CALLER_MESSAGE if CALLER_CHECKS_KEYWORDS else "on_btnColFilter_click() keywords must be strings"),
])
def test_model_agrees_with_the_stated_cases(n, keywords, message):
    assert expected_message("on_btnColFilter_click", n, keywords) == message
