"""Workbooks holding what a save carries without owning it, written as the
common spreadsheet application writes them: form controls inside
mc:AlternateContent, list validations and data bars in the worksheet's
extension list, threaded comments with their people, and a table slicer.
openpyxl writes the base; the rest is added to its package as text."""
import re
import zipfile
from xml.parsers import expat

import openpyxl
from openpyxl.comments import Comment
from openpyxl.worksheet.table import Table

MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
MC_NS = "http://schemas.openxmlformats.org/markup-compatibility/2006"
XDR_NS = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing"
X14_NS = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"
X15_NS = "http://schemas.microsoft.com/office/spreadsheetml/2010/11/main"
XM_NS = "http://schemas.microsoft.com/office/excel/2006/main"
TC_NS = "http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments"
PKG_RELS_NS = "http://schemas.openxmlformats.org/package/2006/relationships"

KINDS = ("controls", "validations", "data_bars", "threaded_comments", "slicer")
# Not carried but owned, for the tests of references that follow sheets:
# "links" adds a sheet IrisSample, a link from Form!B2 to IrisSample!A1 and a
# list validation of the main list on Form!D2:D5 drawn from Lists.

CONTROLS = (
    f'<mc:AlternateContent xmlns:mc="{MC_NS}"><mc:Choice Requires="x14"><controls>'
    f'<mc:AlternateContent xmlns:mc="{MC_NS}"><mc:Choice Requires="x14">'
    '<control shapeId="1025" r:id="rId91" name="Check Box 1"><controlPr defaultSize="0" autoFill="0" '
    'autoLine="0" autoPict="0"><anchor moveWithCells="1"><from><xdr:col>3</xdr:col><xdr:colOff>0</xdr:colOff>'
    '<xdr:row>1</xdr:row><xdr:rowOff>0</xdr:rowOff></from><to><xdr:col>4</xdr:col><xdr:colOff>0</xdr:colOff>'
    '<xdr:row>2</xdr:row><xdr:rowOff>0</xdr:rowOff></to></anchor></controlPr></control>'
    '</mc:Choice></mc:AlternateContent></controls></mc:Choice></mc:AlternateContent>')

VML = (
    '<xml xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office" '
    'xmlns:x="urn:schemas-microsoft-com:office:excel"><o:shapelayout v:ext="edit"><o:idmap v:ext="edit" data="1"/>'
    '</o:shapelayout><v:shapetype id="_x0000_t201" coordsize="21600,21600" o:spt="201" path="m,l,21600r21600,'
    'l21600,xe"><v:stroke joinstyle="miter"/><v:path shadowok="f" o:extrusionok="f" strokeok="f" fillok="f" '
    'o:connecttype="rect"/><o:lock v:ext="edit" shapetype="t"/></v:shapetype><v:shape id="_x0000_s1025" '
    'type="#_x0000_t201" style="position:absolute;margin-left:150pt;margin-top:15pt;width:60pt;height:15pt;'
    'z-index:1" filled="f" stroked="f"><x:ClientData ObjectType="Checkbox"><x:Anchor>3, 0, 1, 0, 4, 0, 2, 0'
    '</x:Anchor><x:AutoFill>False</x:AutoFill><x:NoThreeD/></x:ClientData></v:shape></xml>')

X14_VALIDATIONS = (
    '<ext uri="{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}" xmlns:x14="' + X14_NS + '">'
    '<x14:dataValidations count="1" xmlns:xm="' + XM_NS + '">'
    '<x14:dataValidation type="list" allowBlank="1" showInputMessage="1" showErrorMessage="1">'
    '<x14:formula1><xm:f>Lists!$A$1:$A$3</xm:f></x14:formula1><xm:sqref>A2:A5</xm:sqref>'
    '</x14:dataValidation></x14:dataValidations></ext>')

DATA_BAR_CF = (
    '<conditionalFormatting sqref="B2:B5"><cfRule type="dataBar" priority="1"><dataBar><cfvo type="min"/>'
    '<cfvo type="max"/><color rgb="FF638EC6"/></dataBar><extLst><ext uri="{B025F937-C7B1-47D3-B67F-A62EFF666E3E}" '
    'xmlns:x14="' + X14_NS + '"><x14:id>{00000000-0001-0000-0000-000000000001}</x14:id></ext></extLst>'
    '</cfRule></conditionalFormatting>')
DATA_BAR_EXT = (
    '<ext uri="{78C0D931-6437-407d-A8EE-F0AAD7539E65}" xmlns:x14="' + X14_NS + '">'
    '<x14:conditionalFormattings><x14:conditionalFormatting xmlns:xm="' + XM_NS + '">'
    '<x14:cfRule type="dataBar" id="{00000000-0001-0000-0000-000000000001}"><x14:dataBar minLength="0" '
    'maxLength="100" gradient="0"><x14:cfvo type="autoMin"/><x14:cfvo type="autoMax"/>'
    '<x14:negativeFillColor rgb="FFFF0000"/><x14:axisColor rgb="FF000000"/></x14:dataBar></x14:cfRule>'
    '<xm:sqref>B2:B5</xm:sqref></x14:conditionalFormatting></x14:conditionalFormattings></ext>')

SLICER_LIST = (
    '<ext uri="{3A4CF648-6AED-40f4-86FF-DC5316D8AED3}" xmlns:x15="' + X15_NS + '">'
    '<x14:slicerList xmlns:x14="' + X14_NS + '"><x14:slicer r:id="rId93"/></x14:slicerList></ext>')
WORKBOOK_SLICERS = (
    '<extLst><ext uri="{46BE6895-7355-4a93-B00E-2C351335B9C9}" xmlns:x15="' + X15_NS + '">'
    '<x15:slicerCaches xmlns:x14="' + X14_NS + '"><x14:slicerCache r:id="rId95"/></x15:slicerCaches></ext></extLst>')
SLICER = (
    '<slicers xmlns="' + X14_NS + '" xmlns:mc="' + MC_NS + '" mc:Ignorable="x" xmlns:x="' + MAIN_NS + '">'
    '<slicer name="Item" cache="Slicer_Item" caption="Item" rowHeight="241300"/></slicers>')
SLICER_CACHE = (
    '<slicerCacheDefinition xmlns="' + X14_NS + '" xmlns:mc="' + MC_NS + '" mc:Ignorable="x" xmlns:x="' + MAIN_NS
    + '" xmlns:x15="' + X15_NS + '" name="Slicer_Item" sourceName="Item"><extLst>'
    '<x:ext uri="{2F2917AC-EB37-4324-AD4E-5DD8C200BD13}"><x15:tableSlicerCache tableId="1" column="1"/>'
    '</x:ext></extLst></slicerCacheDefinition>')

THREADED = (
    '<ThreadedComments xmlns="' + TC_NS + '" xmlns:x="' + MAIN_NS + '"><threadedComment ref="B2" '
    'dT="2024-01-02T10:00:00.00" personId="{11111111-1111-1111-1111-111111111111}" '
    'id="{22222222-2222-2222-2222-222222222222}"><text>Check &amp; confirm</text></threadedComment>'
    '</ThreadedComments>')
PERSONS = (
    '<personList xmlns="' + TC_NS + '" xmlns:x="' + MAIN_NS + '"><person displayName="Ann" '
    'id="{11111111-1111-1111-1111-111111111111}" userId="Ann" providerId="None"/></personList>')

CT = {
    "ctrlProp": "application/vnd.ms-excel.controlproperties+xml",
    "slicer": "application/vnd.ms-excel.slicer+xml",
    "slicerCache": "application/vnd.ms-excel.slicerCache+xml",
    "threaded": "application/vnd.ms-excel.threadedcomments+xml",
    "person": "application/vnd.ms-excel.person+xml",
}
REL_TYPES = {
    "ctrlProp": R_NS + "/ctrlProp",
    "vml": R_NS + "/vmlDrawing",
    "slicer": "http://schemas.microsoft.com/office/2007/relationships/slicer",
    "slicerCache": "http://schemas.microsoft.com/office/2007/relationships/slicerCache",
    "threaded": "http://schemas.microsoft.com/office/2017/10/relationships/threadedComment",
    "person": "http://schemas.microsoft.com/office/2017/10/relationships/person",
}


def _base(path, kinds):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Form"
    ws.append(["Item", "Qty"])
    for i, (item, qty) in enumerate([("pen", 3), ("ink", 4), ("pad", 1), ("cap", 7)]):
        ws.append([item, qty])
    lists = wb.create_sheet("Lists")
    for v in ("Yes", "No", "Maybe"):
        lists.append([v])
    if "threaded_comments" in kinds:
        ws["B2"].comment = Comment("[Threaded comment] Check & confirm", "Ann")
    if "slicer" in kinds:
        ws.add_table(Table(displayName="Stock", ref="A1:B5"))
    if "links" in kinds:
        from openpyxl.worksheet.datavalidation import DataValidation
        from openpyxl.worksheet.hyperlink import Hyperlink

        wb.create_sheet("IrisSample")["A1"] = "sepal"
        ws["B2"].hyperlink = Hyperlink(ref="B2", location="IrisSample!A1", display="to iris")
        dv = DataValidation(type="list", formula1="Lists!$A$1:$A$3")
        dv.add("D2:D5")
        ws.add_data_validation(dv)
    wb.save(path)


def _rel(rid, kind, target):
    return f'<Relationship Id="{rid}" Type="{REL_TYPES[kind]}" Target="{target}"/>'


def _rels_doc(body):
    return f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{PKG_RELS_NS}">{body}</Relationships>'


def build(path, kinds=KINDS):
    """An .xlsx at `path` holding the named kinds (KINDS) on its sheet Form."""
    kinds = set(kinds)
    _base(path, kinds)
    with zipfile.ZipFile(path) as z:
        files = {n: z.read(n).decode() if not n.endswith((".bin", ".png")) else z.read(n) for n in z.namelist()}
    sheet_name = "xl/worksheets/sheet1.xml"
    sheet = files[sheet_name]
    rels_name = "xl/worksheets/_rels/sheet1.xml.rels"
    rels = files.get(rels_name, _rels_doc(""))
    ct = files["[Content_Types].xml"]
    overrides = []
    # The namespaces the application declares on the root of such a sheet.
    sheet = re.sub(r"<worksheet ([^>]*)>", lambda m: (
        f'<worksheet {m.group(1)} xmlns:r="{R_NS}" xmlns:mc="{MC_NS}" xmlns:xdr="{XDR_NS}" '
        f'xmlns:x14="{X14_NS}" xmlns:xm="{XM_NS}" mc:Ignorable="x14">'
        if "xmlns:r=" not in m.group(1) else
        f'<worksheet {m.group(1)} xmlns:mc="{MC_NS}" xmlns:xdr="{XDR_NS}" xmlns:x14="{X14_NS}" '
        f'xmlns:xm="{XM_NS}" mc:Ignorable="x14">'), sheet, count=1)
    tail, ext = "", ""
    if "data_bars" in kinds:
        sheet = sheet.replace("<pageMargins", DATA_BAR_CF + "<pageMargins", 1)
        ext += DATA_BAR_EXT
    if "validations" in kinds:
        ext = X14_VALIDATIONS + ext
    if "controls" in kinds:
        files["xl/ctrlProps/ctrlProp1.xml"] = (
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<formControlPr xmlns="{X14_NS}" '
            'objectType="CheckBox" lockText="1"/>')
        files["xl/drawings/vmlDrawing9.vml"] = VML
        rels = rels.replace("</Relationships>", _rel("rId91", "ctrlProp", "../ctrlProps/ctrlProp1.xml")
                            + _rel("rId92", "vml", "../drawings/vmlDrawing9.vml") + "</Relationships>")
        overrides.append(("/xl/ctrlProps/ctrlProp1.xml", CT["ctrlProp"]))
        if "<legacyDrawing" not in sheet:
            tail += '<legacyDrawing r:id="rId92"/>'
        tail += CONTROLS
    if "slicer" in kinds:
        files["xl/slicers/slicer1.xml"] = SLICER
        files["xl/slicerCaches/slicerCache1.xml"] = SLICER_CACHE
        rels = rels.replace("</Relationships>", _rel("rId93", "slicer", "../slicers/slicer1.xml") + "</Relationships>")
        wrels = files["xl/_rels/workbook.xml.rels"]
        files["xl/_rels/workbook.xml.rels"] = wrels.replace(
            "</Relationships>", _rel("rId95", "slicerCache", "slicerCaches/slicerCache1.xml") + "</Relationships>")
        wb = files["xl/workbook.xml"]
        if "xmlns:r=" not in re.search(r"<workbook[^>]*>", wb).group(0):
            wb = wb.replace("<workbook ", f'<workbook xmlns:r="{R_NS}" ', 1)
        files["xl/workbook.xml"] = wb.replace("</workbook>", WORKBOOK_SLICERS + "</workbook>")
        overrides += [("/xl/slicers/slicer1.xml", CT["slicer"]), ("/xl/slicerCaches/slicerCache1.xml", CT["slicerCache"])]
        ext += SLICER_LIST
    if "threaded_comments" in kinds:
        files["xl/threadedComments/threadedComment1.xml"] = THREADED
        files["xl/persons/person.xml"] = PERSONS
        rels = rels.replace("</Relationships>", _rel("rId94", "threaded", "../threadedComments/threadedComment1.xml")
                            + "</Relationships>")
        wrels = files["xl/_rels/workbook.xml.rels"]
        files["xl/_rels/workbook.xml.rels"] = wrels.replace(
            "</Relationships>", _rel("rId96", "person", "persons/person.xml") + "</Relationships>")
        overrides += [("/xl/threadedComments/threadedComment1.xml", CT["threaded"]),
                      ("/xl/persons/person.xml", CT["person"])]
    # In schema order: the controls before the table list, the extension list last.
    at = sheet.find("<tableParts")
    at = at if at >= 0 else sheet.rindex("</worksheet>")
    sheet = sheet[:at] + tail + sheet[at:]
    if ext:
        sheet = sheet.replace("</worksheet>", "<extLst>" + ext + "</extLst></worksheet>")
    files[sheet_name] = sheet
    files[rels_name] = rels
    ct = ct.replace("</Types>", "".join(f'<Override PartName="{p}" ContentType="{t}"/>' for p, t in overrides)
                    + "</Types>")
    if "vml" not in re.findall(r'Extension="(\w+)"', ct):
        ct = ct.replace("</Types>", '<Default Extension="vml" ContentType="application/vnd.openxmlformats-'
                        'officedocument.vmlDrawing"/></Types>')
    files["[Content_Types].xml"] = ct
    for name, text in files.items():
        if name.endswith((".xml", ".rels", ".vml")):
            well_formed(name, text.encode() if isinstance(text, str) else text)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return path


def well_formed(name, data):
    """Parses one part with namespaces, as consumers do; fails naming it."""
    parser = expat.ParserCreate(namespace_separator=" ")
    try:
        parser.Parse(data, True)
    except expat.ExpatError as e:
        raise AssertionError(f"{name} is not well-formed: {e}") from None


def check_xml_parts(path):
    """Every XML part of the package parses with namespaces."""
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            if name.endswith((".xml", ".rels", ".vml")):
                well_formed(name, z.read(name))
