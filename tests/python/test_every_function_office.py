"""Every function LibreOffice 7.4 has, called a few ordinary ways with
generated arguments (every_function_calls.py), in one workbook computed once
by LibreOffice and once by us, compared cell by cell. The differences that
remain are the rows of KNOWN, each with its reason: a new difference fails,
and so does a row that no longer differs.

    PYTHONPATH=build .venv/bin/python tests/python/test_every_function_office.py

prints the current differences in the table's format (reasons of rows
already in the table kept), to refresh KNOWN after a change.
"""
import datetime
import re
import tempfile
import xml.etree.ElementTree as ET
import zipfile
from pathlib import Path

import openpyxl
import pytest

import every_function_calls as catalogue
import office
from verdamo import ExcelError, load_workbook

CALLS_SHEET = "Calls"
EPOCH = datetime.date(1899, 12, 30)
MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"

# Why a case differs: where LibreOffice and the common application differ
# and we follow what the common application documents. Rows of KNOWN name their reason by key.
COMMON = "the common application documents "
REASONS = {
    # LibreOffice differs from the common application.
    "cumulative_exact": "CUMPRINC exact to its last digits, as the common application computes it (mpmath agrees: "
                        "-0.02411821110459086); LibreOffice's sum of per-period principals loses the 12th digit",
    "domain_num": COMMON + "#NUM! for an argument outside the function's domain or a result beyond the largest "
                           "number; LibreOffice answers #VALUE! (its invalid-argument error, as it writes it)",
    "logical_in_range": COMMON + "that COUNT and SUM pass over logical values in references; LibreOffice's logical "
                                 "values are numbers",
    "isnumber_logical": COMMON + "ISNUMBER of a cell holding TRUE as FALSE; LibreOffice's logical values are numbers",
    "maxa_number": COMMON + "MAXA's result as a number; LibreOffice keeps the logical type of the FALSE it picked",
    "concatenate_logical": COMMON + "logical values joined as TRUE and FALSE; LibreOffice joins 1 and 0",
    "error_type_num": COMMON + "SQRT of a negative number as #NUM! (ERROR.TYPE 6); LibreOffice's invalid-argument "
                               "error has no ERROR.TYPE number",
    "zero_negative_power": COMMON + "#DIV/0! for zero to a negative power; LibreOffice answers its invalid-argument "
                                    "error, written #NUM!",
    "mround_signs": COMMON + "#NUM! when the number and the multiple differ in sign; LibreOffice rounds",
    "percentrank_truncates": COMMON + "PERCENTRANK truncated to its significance in decimal places (three by "
                                      "default: 2/7 is 0.285); LibreOffice rounds, to significant digits",
    "percentrank_outside": COMMON + "#N/A for a value outside the data; LibreOffice answers its invalid-argument "
                                    "error, written #VALUE!",
    "basis1_average": COMMON + "basis 1 over several years as YEARFRAC counts it, over the average length of the "
                               "years spanned; LibreOffice's ACCRINTM divides by one year's length",
    "accrint_first_period": "the common application counts ACCRINT from the coupon date a period before "
                            "first_interest, over that period's length, each whole period before it one coupon "
                            "(its ACCRINT of issue 2020-12-26, first interest 2021-12-01, settlement "
                            "2021-03-01, 0.025, 5000, 2, basis 1 is 22.4940701375); LibreOffice counts the "
                            "actual days from issue over 360 or 365 divided by the frequency",
    "tbill_long": COMMON + "TBILLEQ past half a year as the bond equivalent of a half-time coupon; LibreOffice keeps "
                           "the short formula over 30/360 days",
    "hypgeom_impossible": COMMON + "#NUM! for a sample count below the smallest possible one; LibreOffice answers 0",
    "day_zero": COMMON + "serial 0 as January 0, 1900 (DAY is 0) and #NUM! for a negative serial; LibreOffice "
                         "counts back from 30 December 1899",
    "code_empty": COMMON + "CODE of the empty text as #VALUE!; LibreOffice answers 0",
    "numbervalue_forms": COMMON + "that NUMBERVALUE ignores group separators before the decimal one; LibreOffice "
                                  "refuses 1,234.5 and 1.5E3",
    "replace_past_end": COMMON + "that a count past the end replaces up to the end; LibreOffice's REPLACEB calls it "
                                 "an invalid argument",
    "encodeurl_empty": COMMON + "ENCODEURL of any text, the empty one included, as its encoding; LibreOffice "
                                "answers #VALUE! for the empty text",
    "dvar_one_record": COMMON + "the sample variance of one record as #DIV/0!; LibreOffice answers #NUM!",
    "dget_several": COMMON + "#NUM! when several records match DGET's criteria; LibreOffice answers #VALUE!",
    "prob_limits_reversed": "PROB with a lower limit above the upper one bounds no value: 0, as the common "
                            "application answers; LibreOffice swaps the limits",
    "info_system": COMMON + "INFO(\"system\") as pcdos on Windows; LibreOffice names its own platform",
    "tbill_days": COMMON + "the Treasury-bill formulas over the actual days to maturity; LibreOffice counts the days "
                           "30/360",
    "european_february": COMMON + "that European 30/360 moves only the 31st to the 30th; LibreOffice's PRICEDISC "
                                  "moves the end of February too",
    "duration_dsc": COMMON + "DURATION(1 July 2018, 1 January 2048, 8%, 9%, 2, 1) as 10.9191453: each coupon "
                             "DSC/E and then whole periods away, as PRICE discounts it; LibreOffice takes that "
                             "time from the year fraction to maturity",
    "oddl_periods": COMMON + "ODDLPRICE and ODDLYIELD as sums over the quasi-coupon periods of the odd period, "
                             "each share over that period's own length (NLi), which its values count in actual "
                             "days under every actual basis; LibreOffice divides by one year fraction's length "
                             "under basis 1 and by 360 or 365 over the frequency under bases 2 and 3",
    "time_parts_rounded": "HOUR, MINUTE and SECOND read the time rounded to the nearest second, as the common "
                          "application shows it (18:04:59.9998 is 18:05:00); LibreOffice rounds SECOND's "
                          "seconds but truncates the minutes and hours",
}

# formula: (ours, LibreOffice's, reason); the comment above a row shows the
# call with the values of its single data cells.
KNOWN = {
    # =CUMPRINC(0.12,100,2500,4,3+4,0)
    '=CUMPRINC(Data!V5,Data!I5,Data!X3,Data!G4,Data!G3+Data!G4,0)': (-0.0241182111045909, -0.0241182111046783,
                                                                    'cumulative_exact'),
    # =SUM(3.14159265358979,1e-07,True)
    '=SUM(Data!A6,Data!A15,Data!U1)': (3.14159275358979, 4.14159275358979, 'logical_in_range'),
    # =SUM([True, 4, False, 'x', blank, 2])
    '=SUM(Data!CE1:CE6)': (6.0, 7.0, 'logical_in_range'),
    # =COUNT(1234.5678,'a,b;c',True,'')
    '=COUNT(Data!A9,Data!S9,Data!U1,Data!AG10)': (1.0, 2.0, 'logical_in_range'),
    # =COUNT(-1,'',True,date(2020-05-17))
    '=COUNT(Data!A3,Data!S6,Data!U1,Data!AG9)': (2.0, 3.0, 'logical_in_range'),
    # =COUNT(1,'Banana Split',False,'=1/0')
    '=COUNT(Data!A2,Data!S2,Data!U2,Data!AG7)': (1.0, 2.0, 'logical_in_range'),
    # =COUNT([True, 4, False, 'x', blank, 2])
    '=COUNT(Data!CE1:CE6)': (2.0, 4.0, 'logical_in_range'),
    # =COUNT([False, blank, 0, False])
    '=COUNT(Data!CG1:CG4)': (1.0, 3.0, 'logical_in_range'),
    # =MAXA([False, blank, 0, False])
    '=MAXA(Data!CG1:CG4)': (0.0, False, 'maxa_number'),
    # =MROUND(-1,3)
    '=MROUND(Data!A3,Data!J1)': ('#NUM!', -0.0, 'mround_signs'),
    # =MROUND(0.5,-0.3)
    '=MROUND(Data!A4,Data!J5)': ('#NUM!', 0.6, 'mround_signs'),
    # =GCD(5,12,-1024)
    '=GCD(Data!F5,Data!F8,Data!H6)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =POWER(0,-2)
    '=POWER(Data!A1,Data!C10)': ('#DIV/0!', '#NUM!', 'zero_negative_power'),
    # =ACOTH(-0.3)
    '=ACOTH(Data!J5)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =ACOTH(0.5)
    '=ACOTH(Data!J3)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =COMBIN(8,20)
    '=COMBIN(Data!F6,Data!F9)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =COMBINA(0,1)
    '=COMBINA(Data!F1,Data!F2)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =PERMUT(2,10)
    '=PERMUT(Data!F3,Data!F7)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =FACT(5000000.0)
    '=FACT(Data!B9)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =OCT2BIN('1234')
    '=OCT2BIN(Data!AA5)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =BASE(-1,16)
    '=BASE(Data!H9,16)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =BASE(-1024,36)
    '=BASE(Data!H6,36)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =BITAND(-1,8)
    '=BITAND(Data!H9,Data!F6)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =BITOR(-7,5)
    '=BITOR(Data!H3,Data!F5)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =BITOR(-7,0)
    '=BITOR(Data!H3,Data!F1)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =BITXOR(-1024,3)
    '=BITXOR(Data!H6,Data!F4)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =BESSELI(1234.5,3)
    '=BESSELI(Data!B8,Data!F4)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =BESSELI(5000000.0,1)
    '=BESSELI(Data!B9,Data!F2)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =PERCENTRANK([12, 11, 0.5, 6, 8, 9, -6.25, 100],INDEX([12, 11, 0.5, 6, 8, 9, -6.25, 100],4))
    '=PERCENTRANK(Data!BS1:BS8,INDEX(Data!BS1:BS8,Data!G4))': (0.285, 0.286, 'percentrank_truncates'),
    # =PERCENTRANK([12, 11, 0.5, 6, 8, 9, -6.25, 100],-2,3)
    '=PERCENTRANK(Data!BS1:BS8,Data!C10,Data!G3)': (0.089, 0.0899, 'percentrank_truncates'),
    # =PERCENTRANK([-1, 2, 3, 5, 8, 13, 21, 34],-3.5,1)
    '=PERCENTRANK(Data!BU1:BU8,Data!C1,Data!G1)': ('#N/A', '#VALUE!', 'percentrank_outside'),
    # =PERCENTRANK([-1, 2, 3, 5, 8, 13, 21, 34],1,6)
    '=PERCENTRANK(Data!BU1:BU8,Data!C6,Data!G5)': (0.095238, 0.0952381, 'percentrank_truncates'),
    # =PERCENTRANK.INC([2.5, 4.5, 4.75, 6, 8.25, 9, 12.5, 13],INDEX([2.5, 4.5, 4.75, 6, 8.25, 9, 12.5, 13],3),3)
    '=PERCENTRANK.INC(Data!BW1:BW8,INDEX(Data!BW1:BW8,Data!G3),Data!G3)': (0.285, 0.286, 'percentrank_truncates'),
    # =PERCENTRANK.EXC([-1, 2, 3, 5, 8, 13, 21, 34],INDEX([-1, 2, 3, 5, 8, 13, 21, 34],8))
    '=PERCENTRANK.EXC(Data!BU1:BU8,INDEX(Data!BU1:BU8,Data!G6))': (0.888, 0.889, 'percentrank_truncates'),
    # =PROB([1, 2, 3, 4],[0.1, 0.2, 0.3, 0.4],8,3)
    '=PROB(Data!FQ1:FQ4,Data!FS1:FS4,Data!G6,Data!G3)': (0.0, 0.7, 'prob_limits_reversed'),
    # =PROB([1, 2, 3, 4],[0.1, 0.2, 0.3, 0.4],4,2)
    '=PROB(Data!FQ1:FQ4,Data!FS1:FS4,Data!G4,Data!G2)': (0.0, 0.9, 'prob_limits_reversed'),
    # =HYPGEOM.DIST(4,10,100,100,TRUE)
    '=HYPGEOM.DIST(Data!G4,Data!F7,Data!I5,Data!I5,TRUE)': ('#NUM!', 0.0, 'hypgeom_impossible'),
    # =HYPGEOMDIST(1,8,100,40)
    '=HYPGEOMDIST(Data!G1,Data!F6,Data!I5,Data!I3)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =HYPGEOMDIST(4,1,25,20)
    '=HYPGEOMDIST(Data!G4,Data!F2,Data!I2,Data!I1)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =GAMMA(0)
    '=GAMMA(Data!A1)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =BETA.DIST(1234.5,0.5,2,FALSE,0,100)
    '=BETA.DIST(Data!B8,Data!K1,Data!K3,FALSE,0,Data!I5)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =BETA.DIST(42,5,0.5,TRUE,0,25)
    '=BETA.DIST(Data!B10,Data!K5,Data!K1,TRUE,0,Data!I2)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =INFO("system")
    '=INFO("system")': ("'pcdos'", "'LINUX'", 'info_system'),
    # =ERROR.TYPE('=SQRT(-1)')
    '=ERROR.TYPE(Data!AH3)': (6.0, '#N/A', 'error_type_num'),
    # =ISNUMBER(True)
    '=ISNUMBER(Data!AG4)': (False, True, 'isnumber_logical'),
    # =DVAR(Data!EY1:FB7,"Price",['Region', 'Units', 'west', '>4'])
    '=DVAR(Data!EY1:FB7,"Price",Data!FH1:FI2)': ('#DIV/0!', '#NUM!', 'dvar_one_record'),
    # =DGET(Data!EY1:FB7,4,['Price', '<3', '>4'])
    '=DGET(Data!EY1:FB7,4,Data!FK1:FK3)': ('#NUM!', '#VALUE!', 'dget_several'),
    # =DGET(Data!EY1:FB7,4,['Region', 'east'])
    '=DGET(Data!EY1:FB7,4,Data!FD1:FD2)': ('#NUM!', '#VALUE!', 'dget_several'),
    # =AGGREGATE(18,7,[3, 7.5, blank, 'text', 1, -2, 10, 4],0.9)
    '=AGGREGATE(18,7,Data!BI1:BI8,Data!D6)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =AGGREGATE(19,2,[250, 17, 17, 3.5, -40, blank, 88, 1],0.05)
    '=AGGREGATE(19,2,Data!BO1:BO8,Data!D2)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =AGGREGATE(14,7,[-1, 2, 2, 5, blank, 13, 'x', 0],0.9)
    '=AGGREGATE(14,7,Data!BM1:BM8,Data!D6)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =CODE('')
    '=CODE(Data!S6)': ('#VALUE!', 0.0, 'code_empty'),
    # =CONCATENATE("o'neil-smith",1,True)
    '=CONCATENATE(Data!S10,Data!A2,Data!U1)': ('"o\'neil-smith1TRUE"', '"o\'neil-smith11"', 'concatenate_logical'),
    # =CONCATENATE('hello world again',0,False)
    '=CONCATENATE(Data!S11,Data!A1,Data!U2)': ("'hello world again0FALSE'", "'hello world again00'", 'concatenate_logical'),
    # =CONCATENATE('123',-2.75,True)
    '=CONCATENATE(Data!S8,Data!A5,Data!U1)': ("'123-2.75TRUE'", "'123-2.751'", 'concatenate_logical'),
    # =NUMBERVALUE('1.5E3')
    '=NUMBERVALUE(Data!AD6)': (1500.0, '#VALUE!', 'numbervalue_forms'),
    # =NUMBERVALUE('1,234.5')
    '=NUMBERVALUE(Data!AD3)': (1234.5, '#VALUE!', 'numbervalue_forms'),
    # =REPLACEB('x1y2z3',1,10,'z')
    '=REPLACEB(Data!S5,Data!G1,Data!F7,Data!T6)': ("'z'", '#VALUE!', 'replace_past_end'),
    # =ENCODEURL('')
    '=ENCODEURL(Data!S6)': ("''", '#VALUE!', 'encodeurl_empty'),
    # =DATEDIF(date(2016-06-30),date(2016-06-30)+-7,"D")
    '=DATEDIF(Data!L5,Data!L5+Data!H3,"D")': ('#NUM!', '#VALUE!', 'domain_num'),
    # =DAY(0.000123)
    '=DAY(Data!A11)': (0.0, 30.0, 'day_zero'),
    # =DAY(-1)
    '=DAY(Data!A3)': ('#NUM!', 29.0, 'day_zero'),
    # =MINUTE(0.33333)
    '=MINUTE(Data!M6)': (0.0, 59.0, 'time_parts_rounded'),
    # =MINUTE(0.75347222)
    '=MINUTE(Data!M3)': (5.0, 4.0, 'time_parts_rounded'),
    # =VDB(20000,5,20,5,100)
    '=VDB(Data!X4,Data!F5,Data!I1,Data!F5,Data!I5)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =VDB(1000,2,40,3,60,5,TRUE)
    '=VDB(Data!X2,Data!F3,Data!I3,Data!G3,Data!I4,Data!K5,TRUE)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =CUMIPMT(0.0075,40,1000,8,4+1,1)
    '=CUMIPMT(Data!V4,Data!I3,Data!X2,Data!G6,Data!G4+Data!G1,1)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =CUMIPMT(0.035,60,100,6,1+4,1)
    '=CUMIPMT(Data!V6,Data!I4,Data!X1,Data!G5,Data!G1+Data!G4,1)': ('#NUM!', '#VALUE!', 'domain_num'),
    # =ACCRINT(date(2010-01-15),date(2024-01-31),date(2019-04-30),0.0075,1000,2,3)
    '=ACCRINT(Data!N1,Data!Q3,Data!P2,Data!V4,Data!X2,2,3)': (69.6678082191781, 69.6986301369863,
                                                               'accrint_first_period'),
    # =ACCRINTM(date(2012-07-01),date(2021-12-31),0.035,1000,1)
    '=ACCRINTM(Data!N2,Data!P4,Data!V6,Data!X2,1)': (332.466465918423, 331.830601092896, 'basis1_average'),
    # =ACCRINTM(date(2016-09-30),date(2022-07-15),0.12,2500,1)
    '=ACCRINTM(Data!N4,Data!P5,Data!V5,Data!X3,1)': (1736.17520531873, 1732.7868852459, 'basis1_average'),
    # =DURATION(date(2020-02-29),date(2034-05-15),0.05,0.035,2,0)
    '=DURATION(Data!P3,Data!R4,Data!V1,Data!V6,2,0)': (10.5383760393592, 10.5355982615814, 'duration_dsc'),
    # =DURATION(date(2022-07-15),date(2025-01-01),0.1,0.0075,4,1)
    '=DURATION(Data!P5,Data!R1,Data!V3,Data!V4,4,1)': (2.2346547954847, 2.23950183295159, 'duration_dsc'),
    # =MDURATION(date(2019-04-30),date(2030-12-31),0.0075,0.0625,1,2)
    '=MDURATION(Data!P2,Data!R3,Data!V4,Data!V2,1,2)': (10.3147330526661, 10.4794389350191, 'duration_dsc'),
    # =MDURATION(date(2018-02-15),date(2040-08-31),0.05,0.0625,1,1)
    '=MDURATION(Data!P1,Data!R5,Data!V1,Data!V2,1,1)': (12.160259652801, 12.1605690438494, 'duration_dsc'),
    # =PRICEDISC(date(2020-02-29),date(2030-12-31),0.0625,100,4)
    '=PRICEDISC(Data!P3,Data!R3,Data!V2,100,4)': (32.2743055555556, 32.2569444444444, 'european_february'),
    # =TBILLPRICE(date(2020-02-29),date(2020-02-29)+270,0.1)
    '=TBILLPRICE(Data!P3,Data!P3+270,Data!V3)': (92.5, 92.6111111111111, 'tbill_days'),
    # =TBILLPRICE(date(2019-04-30),date(2019-04-30)+270,0.1)
    '=TBILLPRICE(Data!P2,Data!P2+270,Data!V3)': (92.5, 92.6111111111111, 'tbill_days'),
    # =TBILLYIELD(date(2018-02-15),date(2018-02-15)+364,87)
    '=TBILLYIELD(Data!P1,Data!P1+364,Data!Y4)': (0.147783251231527, 0.149425287356322, 'tbill_days'),
    # =TBILLYIELD(date(2021-12-31),date(2021-12-31)+91,95.5)
    '=TBILLYIELD(Data!P4,Data!P4+91,Data!Y1)': (0.186410448190553, 0.184384247666743, 'tbill_days'),
    # =TBILLYIELD(date(2022-07-15),date(2022-07-15)+364,95.5)
    '=TBILLYIELD(Data!P5,Data!P5+364,Data!Y1)': (0.0466026120476382, 0.0471204188481675, 'tbill_days'),
    # =TBILLEQ(date(2020-02-29),date(2020-02-29)+182,0.12)
    '=TBILLEQ(Data!P3,Data!P3+182,Data!V5)': (0.129524485450674, 0.129432624113475, 'tbill_days'),
    # =TBILLEQ(date(2018-02-15),date(2018-02-15)+364,0.1)
    '=TBILLEQ(Data!P1,Data!P1+364,Data!V3)': (0.109788473587225, 0.112654320987654, 'tbill_long'),
    # =TBILLEQ(date(2020-02-29),date(2020-02-29)+182,0.035)
    '=TBILLEQ(Data!P3,Data!P3+182,Data!V6)': (0.0361253287334219, 0.0361181792479502, 'tbill_days'),
    # =ODDLYIELD(date(2017-01-15)+75,EDATE(date(2017-01-15),5),date(2017-01-15),0.1,101.75,100,4,1)
    '=ODDLYIELD(Data!O1+75,EDATE(Data!O1,5),Data!O1,Data!V3,Data!Y3,100,4,1)': (0.0157633530141092, 0.0153691815894519, 'oddl_periods'),
    # =ODDLPRICE(date(2017-11-30)+75,EDATE(date(2017-11-30),11),date(2017-11-30),0.0625,0.12,100,4,2)
    '=ODDLPRICE(Data!O3+75,EDATE(Data!O3,11),Data!O3,Data!V2,Data!V5,100,4,2)': (96.1533439067011, 96.0884761429887, 'oddl_periods'),
    # =ODDLYIELD(date(2017-06-30)+45,EDATE(date(2017-06-30),4),date(2017-06-30),0.05,87,100,2,2)
    '=ODDLYIELD(Data!O2+45,EDATE(Data!O2,4),Data!O2,Data!V1,Data!Y4,100,2,2)': (0.766222890350553, 0.750690108750023, 'oddl_periods'),
    # =ODDLYIELD(date(2017-06-30)+10,EDATE(date(2017-06-30),11),date(2017-06-30),0.05,95.5,100,2,2)
    '=ODDLYIELD(Data!O2+10,EDATE(Data!O2,11),Data!O2,Data!V1,Data!Y1,100,2,2)': (0.105318120866662, 0.10455997676445, 'oddl_periods'),
}


def write_workbook(path, calls, prefixes):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = CALLS_SHEET
    for row, (_, formula) in enumerate(calls, 1):
        ws.cell(row, 1, catalogue.stored(formula, prefixes))
    data = wb.create_sheet(catalogue.DATA_SHEET)
    cells, _ = catalogue.data_layout()
    for (row, col), value in cells.items():
        data.cell(row, col, catalogue.stored(value, prefixes) if isinstance(value, str) else value)
    wb.save(path)


def libreoffice_results(path):
    """{row: value} of column A of the first sheet as LibreOffice writes it:
    numbers as written (no date conversion), texts, Booleans, and errors as
    ExcelError."""
    out = office.convert(path, "xlsx")
    with zipfile.ZipFile(out) as z:
        shared = [''.join(t.text or "" for t in si.iter(MAIN + "t"))
                  for si in ET.fromstring(z.read("xl/sharedStrings.xml")).iter(MAIN + "si")] \
            if "xl/sharedStrings.xml" in z.namelist() else []
        sheet = ET.fromstring(z.read("xl/worksheets/sheet1.xml"))
    results = {}
    for c in sheet.iter(MAIN + "c"):
        ref = c.get("r")
        if not ref.startswith("A") or not ref[1:].isdigit():
            continue
        v = c.find(MAIN + "v")
        text = "" if v is None or v.text is None else v.text
        kind = c.get("t", "n")
        if kind == "n":
            value = float(text) if text else None
        elif kind == "b":
            value = text == "1"
        elif kind == "e":
            value = ExcelError(text)
        elif kind == "s":
            value = shared[int(text)]
        else:
            value = text
        results[int(ref[1:])] = value
    return results


def plain(value):
    """One comparable form: ("n", float), ("b", bool), ("s", text),
    ("e", literal), ("a", elements) or ("-", None)."""
    if isinstance(value, bool):
        return ("b", value)
    if isinstance(value, (int, float)):
        return ("n", float(value))
    if isinstance(value, datetime.datetime):
        return ("n", (value - datetime.datetime(1899, 12, 30)).total_seconds() / 86400)
    if isinstance(value, datetime.date):
        return ("n", float((value - EPOCH).days))
    if isinstance(value, ExcelError):
        return ("e", str(value))
    if isinstance(value, str):
        return ("s", value)
    if isinstance(value, list):
        return ("a", tuple(plain(v) for v in value))
    return ("-", None)


def close(a, b, rel):
    return a == b or abs(a - b) <= rel * max(abs(a), abs(b))


def complex_number(text):
    """The number a complex text (3+4i, -i, 2.5j) writes, or None."""
    text = re.sub(r"(^|[+-])[ij]$", r"\g<1>1j", text.strip()).replace("i", "j")
    try:
        return complex(text)
    except ValueError:
        return None


def same(name, ours, theirs):
    (kind, a), (their_kind, b) = ours, theirs
    if kind != their_kind:
        return False
    if kind == "n":
        return close(a, b, catalogue.tolerance(name))
    if kind == "s" and (name.startswith("IM") or name == "COMPLEX") and a != b:
        # Complex results are numbers written as text, each part to 15
        # significant digits: the parts compare as numbers do.
        x, y = complex_number(a), complex_number(b)
        tolerance = catalogue.tolerance(name)
        return x is not None and y is not None and close(x.real, y.real, tolerance) and \
            close(x.imag, y.imag, tolerance)
    return a == b


def shown(value):
    """A row's text for one side: numbers to 15 significant digits."""
    kind, v = value
    if kind == "n":
        return float(f"{v:.15g}")
    if kind == "e":
        return v
    if kind == "s":
        return repr(v)
    if kind == "a":
        return "array " + ",".join(str(shown(e)) for e in v)
    return v


def computed_here_and_there(calls, stem):
    """The values of [(name, formula)] in row order, here and in LibreOffice."""
    prefixes = catalogue.stored_prefixes()
    with tempfile.TemporaryDirectory(prefix=f"verdamo-{stem}-") as folder:
        path = Path(folder) / f"{stem}.xlsx"
        write_workbook(path, calls, prefixes)
        vm = load_workbook(str(path))
        vm.recalculate()
        ours = [plain(vm.get_cell(row, 1)) for row in range(1, len(calls) + 1)]
        theirs = libreoffice_results(path)
    return ours, [plain(theirs.get(row)) for row in range(1, len(calls) + 1)]


def compare():
    """[(name, formula, ours, theirs)] for every call."""
    calls = catalogue.calls()
    ours, theirs = computed_here_and_there(calls, "every-function")
    return [(name, formula, ours[i], theirs[i]) for i, (name, formula) in enumerate(calls)]


def differences(results):
    return {formula: (shown(ours), shown(theirs))
            for name, formula, ours, theirs in results if not same(name, ours, theirs)}


@pytest.fixture(scope="module")
def results():
    return compare()


def test_every_known_difference_names_a_reason_and_every_reason_serves():
    assert {row[2] for row in KNOWN.values()} == set(REASONS)


def test_every_name_is_called_or_listed_once():
    names = set(catalogue.stored_prefixes())
    called = set(catalogue.TEMPLATES)
    assert called | set(catalogue.NOT_CALLED) == names
    assert not called & set(catalogue.NOT_CALLED)
    families = set(catalogue.KERNELS + catalogue.SOLVERS + catalogue.EXACTLY) | set(catalogue.APPROXIMATED)
    assert families <= called


def test_every_function_agrees_with_libreoffice_but_for_the_known_differences(results):
    differ = differences(results)
    new = {f: v for f, v in differ.items() if f not in KNOWN}
    gone = [f for f in KNOWN if f not in differ]
    changed = {f: v for f, v in differ.items() if f in KNOWN and KNOWN[f][:2] != v}
    assert (new, gone, changed) == ({}, [], {})


# Functions whose every call is an error value in both programs.
ERRORS_ONLY = {"NA": "its value is #N/A", "GETPIVOTDATA": "a generated workbook holds no pivot table"}


def test_every_function_is_called_where_libreoffice_answers_a_value(results):
    # Calls that are all errors would compare little: each function has one
    # call at least that LibreOffice answers with a value.
    answered = {name for name, _, _, theirs in results if theirs[0] != "e"}
    assert set(catalogue.TEMPLATES) - answered == set(ERRORS_ONLY)


# Functions whose value changes from one evaluation to the next, or that
# read the formula's own sheet by design (SHEET(), CELL's defaults, an
# INDIRECT text without a sheet).
VOLATILE_OR_OWN_SHEET = {"RAND", "RANDBETWEEN", "RANDARRAY", "NOW", "TODAY", "SHEET", "INFO", "CELL", "INDIRECT"}


def test_every_call_reads_the_sheet_it_names_not_its_own():
    # The calls sheet filled with other values at every address the data sheet
    # uses: a function that read its own sheet where a reference names the
    # data sheet would now answer something else.
    calls = catalogue.calls()
    prefixes = catalogue.stored_prefixes()
    cells, _ = catalogue.data_layout()
    with tempfile.TemporaryDirectory(prefix="verdamo-every-function-") as folder:
        path = Path(folder) / "every_function.xlsx"
        write_workbook(path, calls, prefixes)
        vm = load_workbook(str(path))
        vm.recalculate()
        plain_values = [vm.get_cell(row, 1) for row in range(1, len(calls) + 1)]
        wb = openpyxl.load_workbook(path)
        ws = wb[CALLS_SHEET]
        for (row, col), value in cells.items():
            if col > 1:
                ws.cell(row, col, -value * 3 + 1 if type(value) in (int, float) else 7)
        crowded = Path(folder) / "crowded.xlsx"
        wb.save(crowded)
        vm = load_workbook(str(crowded))
        vm.recalculate()
        differ = [(formula, plain_values[row - 1], vm.get_cell(row, 1))
                  for row, (name, formula) in enumerate(calls, 1)
                  if name not in VOLATILE_OR_OWN_SHEET and plain(vm.get_cell(row, 1)) != plain(plain_values[row - 1])]
    assert differ == []


def main():
    results = compare()
    differ = differences(results)
    print(f"# {len(results)} calls of {len(catalogue.TEMPLATES)} functions; {len(differ)} differ")
    print("KNOWN = {")
    for formula, (ours, theirs) in differ.items():
        reason = KNOWN[formula][2] if formula in KNOWN else "TODO"
        print(f"    # {catalogue.shown_values(formula)}")
        print(f"    {formula!r}: ({ours!r}, {theirs!r}, {reason!r}),")
    print("}")


if __name__ == "__main__":
    main()
