"""Workbooks behind a password are refused with a message that says so: an
.ods that LibreOffice encrypted, and an .xlsx/.xlsm encrypted as the common
spreadsheet application encrypts them (msoffcrypto-tool writes that format),
through every reader. A look-alike keeps its own message."""
import re
import zipfile

import pytest

import office
import verdamo


def message(path, kind):
    return (f"password-protected workbook: {path} is an encrypted {kind}; "
            "save it without a password to read it")


def plain_book(path):
    vm = verdamo.Vm()
    vm.set_cell(1, 1, "secret")
    vm.set_cell_formula(1, 2, "=LEN(A1)")
    vm.save_workbook(str(path))
    return path


def test_an_ods_libreoffice_encrypted(tmp_path):
    plain = plain_book(tmp_path / "plain.ods")
    encrypted = office.saved_with_password(plain, tmp_path / "encrypted.ods", "calc8", "pw")
    with pytest.raises(OSError) as e:
        verdamo.load_workbook(str(encrypted))
    assert str(e.value) == message(encrypted, "OpenDocument spreadsheet")
    assert verdamo.load_workbook(str(plain)).get_cell(1, 1) == "secret"


@pytest.mark.parametrize("ext", ["xlsx", "xlsm"])
def test_an_encrypted_package_through_every_reader(tmp_path, ext):
    ooxml = pytest.importorskip("msoffcrypto.format.ooxml")
    plain = plain_book(tmp_path / "plain.xlsx")
    encrypted = tmp_path / f"encrypted.{ext}"
    with open(plain, "rb") as src, open(encrypted, "wb") as out:
        ooxml.OOXMLFile(src).encrypt("pw", out)
    want = message(encrypted, "Office Open XML workbook")
    for read in (lambda p: verdamo.load_workbook(p), lambda p: verdamo.open_stream(p),
                 lambda p: verdamo.StreamReader(p)):
        with pytest.raises(OSError) as e:
            read(str(encrypted))
        assert str(e.value) == want


def test_a_compound_file_without_an_encrypted_package_is_only_no_zip_archive(tmp_path):
    # The legacy binary format has this signature too.
    legacy = tmp_path / "legacy.xlsx"
    legacy.write_bytes(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(1024))
    with pytest.raises(OSError, match="^not a ZIP archive"):
        verdamo.load_workbook(str(legacy))


def test_an_ods_whose_older_manifest_declares_its_content_encrypted(tmp_path):
    # As older office suites write one: a document type declaration, and the
    # encryption data of a key whose check fails (the checksum is no key's).
    # The content's bytes are what encryption leaves: no text.
    manifest = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<!DOCTYPE manifest:manifest PUBLIC "-//OpenOffice.org//DTD Manifest 1.0//EN" "Manifest.dtd">\n'
        '<manifest:manifest xmlns:manifest="http://openoffice.org/2001/manifest">'
        '<manifest:file-entry manifest:media-type="application/vnd.oasis.opendocument.spreadsheet" '
        'manifest:full-path="/"/>'
        '<manifest:file-entry manifest:media-type="text/xml" manifest:full-path="content.xml" manifest:size="1024">'
        '<manifest:encryption-data manifest:checksum-type="SHA1/1K" manifest:checksum="AAAAAAAAAAAAAAAAAAAAAAAAAAA=">'
        '<manifest:algorithm manifest:algorithm-name="Blowfish CFB" manifest:initialisation-vector="AAAAAAAAAAA="/>'
        '<manifest:key-derivation manifest:key-derivation-name="PBKDF2" manifest:iteration-count="1024" '
        'manifest:salt="AAAAAAAAAAAAAAAAAAAAAA=="/></manifest:encryption-data></manifest:file-entry>'
        '</manifest:manifest>')
    path = tmp_path / "passwordWrongSHA.ods"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("META-INF/manifest.xml", manifest)
        z.writestr("content.xml", bytes(range(128, 256)) * 8, zipfile.ZIP_DEFLATED)
    with pytest.raises(OSError) as e:
        verdamo.load_workbook(str(path))
    assert str(e.value) == message(path, "OpenDocument spreadsheet")
    # The same manifest without the encryption data leaves the content to speak.
    plain = tmp_path / "plain.ods"
    with zipfile.ZipFile(plain, "w") as z:
        z.writestr("META-INF/manifest.xml", re.sub(r"<manifest:encryption-data.*</manifest:encryption-data>", "",
                                                   manifest))
        z.writestr("content.xml", bytes(range(128, 256)) * 8)
    with pytest.raises(OSError, match="stream did not contain valid UTF-8"):
        verdamo.load_workbook(str(plain))
