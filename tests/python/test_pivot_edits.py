"""Pivot cache edits of a loaded package, and the workbook's pivot caches and
external links carried through a save with renumbered relationships."""
import re
import zipfile

import pytest

import office
import verdamo

openpyxl = pytest.importorskip("openpyxl")

REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
PIVOT_CT = "application/vnd.openxmlformats-officedocument.spreadsheetml."
CACHE = "xl/pivotCache/pivotCacheDefinition1.xml"
RELS_HEAD = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
             '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">')


def rel(rid, typ, target):
    return f'<Relationship Id="{rid}" Type="{REL}{typ}" Target="{target}"/>'


def definition(fields=4, source='<worksheetSource ref="A1:D5" sheet="Data"/>', attrs=""):
    names = "".join(f'<cacheField name="f{i}" numFmtId="0"><sharedItems/></cacheField>' for i in range(fields))
    return (f'<pivotCacheDefinition xmlns="{MAIN}" xmlns:r="{REL[:-1]}" r:id="rId1" recordCount="0"{attrs}>'
            f'<cacheSource type="worksheet">{source}</cacheSource>'
            f'<cacheFields count="{fields}">{names}</cacheFields></pivotCacheDefinition>')


def build(path, tmp_path, *, cache_xml=None, records=True, pivot_ref='r:id="rId90"', workbook_extra="",
          with_cache_part=True, link=True, extend=None):
    """A workbook of openpyxl with a pivot cache (definition, records), a pivot
    table on sheet Report using it, and an external link, added by hand.
    `extend(wb)` adds to the openpyxl workbook first (Report's relationships
    are replaced)."""
    base = tmp_path / "base.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["a", "b", "c", "d"])
    for r in range(4):
        ws.append([r, r * 2, f"t{r}", r * 0.5])
    wb.create_sheet("Report")["A1"] = "report"
    if extend:
        extend(wb)
    wb.save(base)
    src = zipfile.ZipFile(base)
    files = {n: src.read(n) for n in src.namelist()}
    ct = files["[Content_Types].xml"].decode()
    wbx = files["xl/workbook.xml"].decode()
    wrels = files["xl/_rels/workbook.xml.rels"].decode()

    extra = rel("rId90", "pivotCacheDefinition", "pivotCache/pivotCacheDefinition1.xml")
    refs = f'<pivotCaches><pivotCache cacheId="5" {pivot_ref}/></pivotCaches>'
    if link:
        extra += rel("rId91", "externalLink", "externalLinks/externalLink1.xml")
        files["xl/externalLinks/externalLink1.xml"] = (
            f'<externalLink xmlns="{MAIN}" xmlns:r="{REL[:-1]}"><externalBook r:id="rId1"><sheetNames>'
            '<sheetName val="S"/></sheetNames></externalBook></externalLink>').encode()
        files["xl/externalLinks/_rels/externalLink1.xml.rels"] = (
            RELS_HEAD + '<Relationship Id="rId1" Type="' + REL + 'externalLinkPath" Target="other.xlsx" '
            'TargetMode="External"/></Relationships>').encode()
        ct = ct.replace("</Types>", f'<Override PartName="/xl/externalLinks/externalLink1.xml" '
                                    f'ContentType="{PIVOT_CT}externalLink+xml"/></Types>')
        refs = '<externalReferences><externalReference r:id="rId91"/></externalReferences>' + refs
    wrels = wrels.replace("</Relationships>", extra + "</Relationships>")
    wbx = wbx.replace("</workbook>", refs + workbook_extra + "</workbook>")
    start = wbx.index("<workbook")
    if "xmlns:r=" not in wbx[start:wbx.index(">", start)]:
        wbx = wbx.replace("<workbook ", f'<workbook xmlns:r="{REL[:-1]}" ', 1)
    if with_cache_part:
        files[CACHE] = (cache_xml or definition()).encode()
        ct = ct.replace("</Types>", f'<Override PartName="/{CACHE}" '
                                    f'ContentType="{PIVOT_CT}pivotCacheDefinition+xml"/></Types>')
    files["xl/pivotCache/_rels/pivotCacheDefinition1.xml.rels"] = (
        RELS_HEAD + rel("rId1", "pivotCacheRecords", "pivotCacheRecords1.xml") + "</Relationships>").encode()
    if records:
        files["xl/pivotCache/pivotCacheRecords1.xml"] = f'<pivotCacheRecords xmlns="{MAIN}" count="0"/>'.encode()
        ct = ct.replace("</Types>", '<Override PartName="/xl/pivotCache/pivotCacheRecords1.xml" '
                                    f'ContentType="{PIVOT_CT}pivotCacheRecords+xml"/></Types>')
    # The pivot table on Report (openpyxl's sheet2), pointing at the cache.
    files["xl/pivotTables/pivotTable1.xml"] = (
        f'<pivotTableDefinition xmlns="{MAIN}" name="P" cacheId="5" dataCaption="Values">'
        '<location ref="A3:B7" firstHeaderRow="1" firstDataRow="1" firstDataCol="1"/>'
        '<pivotFields count="4"><pivotField showAll="0"/><pivotField showAll="0"/><pivotField showAll="0"/>'
        '<pivotField showAll="0"/></pivotFields></pivotTableDefinition>').encode()
    files["xl/pivotTables/_rels/pivotTable1.xml.rels"] = (
        RELS_HEAD + rel("rId1", "pivotCacheDefinition", "../pivotCache/pivotCacheDefinition1.xml")
        + "</Relationships>").encode()
    files["xl/worksheets/_rels/sheet2.xml.rels"] = (
        RELS_HEAD + rel("rId1", "pivotTable", "../pivotTables/pivotTable1.xml") + "</Relationships>").encode()
    ct = ct.replace("</Types>", '<Override PartName="/xl/pivotTables/pivotTable1.xml" '
                                f'ContentType="{PIVOT_CT}pivotTable+xml"/></Types>')
    files["[Content_Types].xml"] = ct.encode()
    files["xl/workbook.xml"] = wbx.encode()
    files["xl/_rels/workbook.xml.rels"] = wrels.encode()
    with zipfile.ZipFile(path, "w") as z:
        for name, data in files.items():
            z.writestr(name, data)
    return path


@pytest.fixture
def book(tmp_path):
    return build(tmp_path / "pivot.xlsx", tmp_path)


def entry(path, name):
    with zipfile.ZipFile(path) as z:
        return z.read(name).decode()


def workbook_ids(path):
    """Target -> id of the saved workbook relationships."""
    rels = entry(path, "xl/_rels/workbook.xml.rels")
    return {m.group(2): m.group(1) for m in re.finditer(r'Id="([^"]+)"[^>]*Target="([^"]+)"', rels)}


def test_setters_check_their_values(book):
    vm = verdamo.load_workbook(str(book))
    vm.rename_sheet("Data", "DATA")
    long_ok = "x" * 31
    cases = [
        (lambda: verdamo.Vm().set_pivot_worksheet_source(CACHE, "Data", None),
         "Pivot source edits require a loaded XLSX/XLSM workbook"),
        (lambda: verdamo.Vm().set_pivot_cache_field_caption(CACHE, 0, "x"),
         "Pivot cache edits require a loaded XLSX/XLSM workbook"),
        (lambda: verdamo.Vm().set_pivot_cache_refresh_on_load(CACHE, True),
         "Pivot cache edits require a loaded XLSX/XLSM workbook"),
        (lambda: vm.set_pivot_cache_refresh_on_load("xl/pivotCache/x.bin", True),
         "cache_part must be an xl/pivotCache/*.xml path"),
        (lambda: vm.set_pivot_worksheet_source(CACHE, "x" * 32, None),
         "Pivot worksheet source sheet must be 1..=31 bytes"),
        (lambda: vm.set_pivot_worksheet_source(CACHE, "   ", None),
         "Pivot worksheet source sheet must be 1..=31 bytes"),
        (lambda: vm.set_pivot_worksheet_source(CACHE, "Da\tta", None),
         "Pivot worksheet source sheet contains a control character"),
        (lambda: vm.set_pivot_worksheet_source(CACHE, "Nope", None),
         "Sheet 'Nope' not found"),
        (lambda: vm.set_pivot_worksheet_source(CACHE, long_ok, None),
         f"Sheet '{long_ok}' not found"),
        (lambda: vm.set_pivot_worksheet_source(CACHE, None, None),
         "at least one Pivot worksheet source field is required"),
        (lambda: vm.set_pivot_worksheet_source(CACHE, None, "1:4"),
         "Pivot worksheet source ref must be a valid A1 range"),
        (lambda: vm.set_pivot_cache_field_caption(CACHE, 0, "a\tb"),
         "Pivot cache field caption must be 1..=16KiB and contain no control characters"),
        (lambda: vm.set_pivot_cache_field_caption(CACHE, 0, ""),
         "Pivot cache field caption must be 1..=16KiB and contain no control characters"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
            call()
    vm.set_pivot_worksheet_source(CACHE, None, "A1")
    # A sheet of 16 three-byte characters is 48 bytes but 16 characters.
    wide = "\u20ac" * 16
    vm.set_sheet(wide)
    vm.set_pivot_worksheet_source(CACHE, wide, None)


def test_edits_land_in_the_cache_and_ids_follow_a_new_sheet(book, tmp_path):
    vm = verdamo.load_workbook(str(book))
    vm.set_sheet("New")  # one more worksheet shifts every carried workbook id
    vm.set_pivot_cache_field_caption(CACHE, 2, "dropped by the source edit")
    vm.set_pivot_worksheet_source(CACHE, "data", None)
    vm.set_pivot_cache_field_caption(CACHE, 0, "Quarter: Q1 & Q2, the longer caption")
    vm.set_pivot_cache_field_caption(CACHE, 3, "Last")
    vm.set_pivot_cache_refresh_on_load(CACHE, True)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))

    text = entry(out, CACHE)
    assert '<worksheetSource ref="A1:D5" sheet="data"/>' in text
    assert 'refreshOnLoad="1">' in text
    names = re.findall(r'<cacheField name="([^"]*)"', text)
    assert names == ["Quarter: Q1 &amp; Q2, the longer caption", "f1", "f2", "Last"]

    ids = workbook_ids(out)
    wb = entry(out, "xl/workbook.xml")
    assert f'<pivotCache cacheId="5" r:id="{ids["pivotCache/pivotCacheDefinition1.xml"]}"/>' in wb
    assert f'<externalReference r:id="{ids["externalLinks/externalLink1.xml"]}"/>' in wb

    loaded = openpyxl.load_workbook(out)
    pivot = loaded["Report"]._pivots[0]
    assert pivot.cache.cacheSource.worksheetSource.sheet == "data"
    assert pivot.cache.refreshOnLoad
    assert len(loaded._external_links) == 1

    dropped = tmp_path / "dropped.xlsx"
    verdamo.load_workbook(str(book), external_links="drop").save_workbook(str(dropped))
    assert "externalReferences" not in entry(dropped, "xl/workbook.xml")
    assert not any(n.startswith("xl/externalLinks/") for n in zipfile.ZipFile(dropped).namelist())
    assert "<pivotCaches>" in entry(dropped, "xl/workbook.xml")


def test_a_rename_reaches_the_cache_source(tmp_path):
    book = build(tmp_path / "p.xlsx", tmp_path,
                 cache_xml=definition(source='<worksheetSource ref="A1:D5" sheet="dATA"/>'))
    vm = verdamo.load_workbook(str(book))
    vm.rename_sheet("Data", "Sales & Co")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert '<worksheetSource ref="A1:D5" sheet="Sales &amp; Co"/>' in entry(out, CACHE)
    assert openpyxl.load_workbook(out)["Report"]._pivots[0].cache.cacheSource.worksheetSource.sheet == "Sales & Co"


@pytest.mark.parametrize("kwargs, kept", [
    ({"pivot_ref": 'r:id="rId77"'}, False),       # a relationship the source lacks
    ({"with_cache_part": False}, False),          # a definition the package lacks
    ({"records": False}, True),                   # the definition's records part is missing
    ({"pivot_ref": "r:id='rId90'"}, True),        # single quotes are references too
], ids=["unknown id", "missing definition", "missing records", "single quotes"])
def test_pivot_caches_kept_unless_a_reference_is_broken(tmp_path, kwargs, kept):
    book = build(tmp_path / "p.xlsx", tmp_path, **kwargs)
    vm = verdamo.load_workbook(str(book))
    vm.set_sheet("New")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    wb = entry(out, "xl/workbook.xml")
    if not kept:
        assert "pivotCaches" not in wb
        return
    new_id = workbook_ids(out)["pivotCache/pivotCacheDefinition1.xml"]
    assert re.search(rf"""<pivotCache cacheId="5" r:id=["']{new_id}["']/>""", wb)
    assert new_id != "rId90"
    if kwargs.get("records", True):  # openpyxl itself needs the records part
        openpyxl.load_workbook(out)


def test_an_edit_the_cache_cannot_take_is_refused_when_made(tmp_path):
    book = build(tmp_path / "p.xlsx", tmp_path, cache_xml=definition(fields=4))
    vm = verdamo.load_workbook(str(book))
    vm.set_pivot_cache_field_caption(CACHE, 3, "Last")
    with pytest.raises(ValueError, match=rf"^{re.escape(CACHE)}: field 9: Pivot cache field index 9 is out of range$"):
        vm.set_pivot_cache_field_caption(CACHE, 9, "x")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert 'name="Last"' in zipfile.ZipFile(out).read(CACHE).decode()


def test_the_office_suite_opens_the_edited_package(book, tmp_path):
    vm = verdamo.load_workbook(str(book))
    vm.rename_sheet("Data", "Sales")
    vm.set_pivot_worksheet_source(CACHE, None, "A1:D4")
    vm.set_pivot_cache_field_caption(CACHE, 1, "Amount")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    lo = office.values(out, tmp_path / "lo")
    assert list(lo)[:2] == ["Sales", "Report"]
    assert lo["Sales"][(2, 2)] == 0 and lo["Sales"][(5, 3)] == "t3"
