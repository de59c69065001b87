"""ENCODEURL against urllib's quoting and FILTERXML against ElementTree, on
random texts and documents (fixed seeds)."""
import random
import urllib.parse
import xml.etree.ElementTree as ET

from verdamo import ExcelError, Vm
from formula_call import spilled

MAX_TEXT = 32_767


def scalar_value(rng):
    # Mostly ASCII and two-byte letters, sometimes anything outside the surrogates.
    pick = rng.random()
    if pick < 0.5:
        return chr(rng.randrange(0x20, 0x7F))
    if pick < 0.8:
        return chr(rng.randrange(0xA0, 0x800))
    cp = rng.randrange(0, 0x110000)
    return chr(cp) if not 0xD800 <= cp <= 0xDFFF else "x"


def test_encodeurl_matches_urllib_quote():
    rng = random.Random(40)
    texts = ["".join(scalar_value(rng) for _ in range(rng.randrange(0, 40))) for _ in range(300)]
    texts.append("é" * 5461)  # 32,766 escaped characters: just within the cap
    texts.append("".join(scalar_value(rng) for _ in range(4000)))
    vm = Vm()
    for r, t in enumerate(texts, 1):
        vm.set_cell(r, 1, t)
    vm.set_cell_formula_batch({(r, 2): f"=ENCODEURL(A{r})" for r in range(1, len(texts) + 1)})
    for r, t in enumerate(texts, 1):
        want = urllib.parse.quote(t, safe="")
        assert len(want) <= MAX_TEXT
        assert vm.get_cell(r, 2) == want, t


NAMES = ["a", "b", "c", "item", "x-y", "n.1"]


def flat_document(rng):
    """A root with children that hold text and maybe attributes; no entities,
    no blanks inside attribute values."""
    root = rng.choice(NAMES)
    parts = [f"<{root}>"]
    for _ in range(rng.randrange(0, 8)):
        name = rng.choice(NAMES)
        attrs = "".join(f' {k}="{rng.randrange(100)}"' for k in rng.sample(["k", "id", "v"], rng.randrange(0, 3)))
        text = "".join(rng.choice("pq rs 12") for _ in range(rng.randrange(0, 6)))
        if not text and rng.random() < 0.5:
            parts.append(f"<{name}{attrs}/>")
        else:
            parts.append(f"<{name}{attrs}>{text}</{name}>")
    parts.append(f"</{root}>")
    return "".join(parts)


def expected(doc, path):
    root = ET.fromstring(doc)
    steps = path.lstrip("/").split("/")
    attr = steps.pop()[1:] if steps[-1].startswith("@") else None
    if path.startswith("//"):
        (name,) = steps
        found = [e for e in root.iter() if name in ("*", e.tag)]
        # Elements report as they close: children before the root.
        if found and found[0] is root:
            found = found[1:] + [root]
    else:
        first, *rest = steps
        found = [root] if first in ("*", root.tag) else []
        for step in rest:
            found = [c for e in found for c in e if step in ("*", c.tag)]
    values = [e.get(attr) if attr and e.get(attr) is not None else (e.text or "").strip()
              for e in found]
    if not values:
        return ExcelError("#N/A")
    return values[0] if len(values) == 1 else values


def test_filterxml_matches_elementtree():
    rng = random.Random(4040)
    cases = []
    for _ in range(200):
        doc = flat_document(rng)
        root = ET.fromstring(doc).tag
        name = rng.choice(NAMES + ["*"])
        path = rng.choice([f"/{root}/{name}", f"//{name}", f"/{root}", f"/*/{name}", f"//{name}/@k",
                           f"/{root}/{name}/@id"])
        cases.append((doc, path))
    vm = Vm()
    for r, (doc, path) in enumerate(cases, 1):
        vm.set_cell(r, 1, doc)
        vm.set_cell(r, 2, path)
    # One at a time: a list of matches spills down column C.
    for r, (doc, path) in enumerate(cases, 1):
        vm.set_cell_formula(1, 3, f"=FILTERXML(A{r},B{r})")
        assert spilled(vm, 1, 3) == expected(doc, path), (doc, path)
