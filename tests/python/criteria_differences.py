"""Where LibreOffice matches one value against one criterion otherwise than
the common application, with the reason: the table the generated criteria
comparisons (the criteria functions and the database functions) explain
their differences by."""


def is_number(v):
    """A number or date of the generated pools (a date is written as its formula)."""
    return isinstance(v, (int, float)) and not isinstance(v, bool) or v == "=DATE(2024,1,15)"


def split(criterion):
    """(operator, operand text) of a criterion text; nothing for a criterion value."""
    if not isinstance(criterion, str):
        return None
    for op in ("<>", ">=", "<=", "=", ">", "<"):
        if criterion.startswith(op):
            return op, criterion[len(op):]
    return "", criterion


def number_of(text):
    if text == "1/15/2024":
        return 45306
    try:
        return float(text)
    except ValueError:
        return None


def numeric_criterion(c):
    """The number a criterion compares with, when it is one."""
    if c is None:
        return 0
    if isinstance(c, bool):
        return None
    if isinstance(c, (int, float)):
        return c
    return number_of(split(c)[1])


def logical_criterion(c):
    return isinstance(c, bool) or (isinstance(c, str) and split(c)[1].upper() in ("TRUE", "FALSE"))


# Where LibreOffice matches a value otherwise, with the reason; every
# difference must have one, and every reason must still explain one.
KNOWN = {
    # It reads a Boolean as the number 1 or 0, so Booleans meet numbers; the
    # common application compares numbers with a number criterion only and
    # Booleans with a TRUE or FALSE one only.
    "Booleans are numbers there": lambda c, v: (isinstance(v, bool) and numeric_criterion(c) is not None)
    or (logical_criterion(c) and is_number(v)),
    # It takes the texts TRUE and FALSE for the Booleans; the common
    # application's "TRUE" counts only the Boolean TRUE.
    "texts TRUE and FALSE": lambda c, v: logical_criterion(c) and isinstance(v, str) and v.upper() in ("TRUE", "FALSE"),
    # It takes the empty text for an empty cell in "=" and "<>", leaves it out
    # of text orderings, and reads the criterion "" as 0; the common
    # application's "" asks for blank cells and empty texts.
    "the empty text": lambda c, v: (c == "" and (v is None or v == "" or (not isinstance(v, str) and v == 0)))
    or (c in ("=", "<>") and v == "")
    or (isinstance(c, str) and split(c)[0] in ("<", "<=") and split(c)[1] and v == ""),
    # An operator with nothing after it (">"&A1 with A1 empty): it compares
    # texts with the empty text; the common application matches nothing.
    "an operator alone": lambda c, v: c in (">", ">=") and isinstance(v, str) and v != "",
    # "<>23": it leaves out the text "23" as well; the common application
    # leaves out only the number.
    "<> with a number keeps texts": lambda c, v: isinstance(c, str) and split(c)[0] == "<>"
    and numeric_criterion(c) is not None and isinstance(v, str) and number_of(v) == numeric_criterion(c),
    # A number (or an empty cell's 0) as the criterion: it leaves numeric
    # texts out; the common application matches a text that reads as the
    # number, as it does for the criterion written as text.
    "a number criterion takes numeric texts": lambda c, v: (c is None or (is_number(c) and not isinstance(c, str)))
    and isinstance(v, str) and number_of(v) == numeric_criterion(c),
    # A criterion naming an error ("#N/A", "<>#N/A"): it takes the text
    # spelling it for the error as well; the common application matches the
    # error values only.
    "a criterion naming an error": lambda c, v: isinstance(c, str) and split(c)[0] in ("", "=", "<>")
    and split(c)[1].upper() == "#N/A" and v == "#N/A",
}
