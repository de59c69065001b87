"""Single-function answers the common application gave in workbooks it saved:
SUBTOTAL and AGGREGATE over hidden rows, TEXT codes, base conversion,
matrices over blanks, argument errors, DB, dates, distributions with
fractional counts, CEILING and FLOOR, rounding of the 15-digit value, the
complex texts, units, HYPERLINK, the finance edges, database headers and
XLOOKUP's binary search. Each call carries the common application's answer; the
workbook is computed here (loaded and recalculated) and by LibreOffice.
Where LibreOffice answers otherwise the case stands in KNOWN_DIFFERENCES
with the reason we follow the common application (its function reference
where it states the rule)."""
import math
import re
import zipfile

import openpyxl

import office
from verdamo import ExcelError, load_workbook

NA, NUM, VALUE, DIV0 = ExcelError("#N/A"), ExcelError("#NUM!"), ExcelError("#VALUE!"), ExcelError("#DIV/0!")

# A1:A3 10, 20, 30 with row 2 hidden by hand; C1:D4 a table out of order;
# E1:F2 blank; G1 the text "4", G2 5, G3 #DIV/0!, G4 5; H1 the text "abc",
# H2 blank; J1:J4 keys with K1:K4 amounts; L1:L4 two numbers twice each; M1
# TRUE, M2 blank; N1 #N/A, N2 the text "#N/A", N3 5; P1:P6 the flows -20, 5,
# 5, blank, blank, 5 on the dates Q1:Q6.
FIXTURE = {
    "A1": 10, "A2": 20, "A3": 30,
    "C1": "Apples", "C2": "Oranges", "C3": "Bananas", "C4": "Lemons",
    "D1": 50, "D2": 20, "D3": 60, "D4": 40,
    "G1": "4", "G2": 5, "G3": "=1/0", "G4": 5,
    "H1": "abc",
    "J1": 1, "J2": -2, "J3": 3, "J4": 7, "K1": 10, "K2": 100, "K3": 1000,
    "L1": 77, "L2": 28, "L3": 77, "L4": 28,
    "M1": True,
    "N1": "=NA()", "N2": '="#N/A"', "N3": 5,
    "P1": -20, "P2": 5, "P3": 5, "P6": 5,
    "Q1": 45292, "Q2": 45323, "Q3": 45353, "Q4": 45386, "Q5": 45782, "Q6": 46179,
    # AC1:AF4 a database headed Name, Sales, TRUE (a Boolean) and a second
    # "sales"; criteria AH1:AH2 SALES >15, AI1:AI2 "true" 2, AJ1:AJ2 a
    # condition under a blank name.
    "AC1": "Name", "AD1": "Sales", "AE1": True, "AF1": "sales",
    "AC2": "ann", "AD2": 10, "AE2": 1, "AF2": 100,
    "AC3": "bob", "AD3": 20, "AE3": 2, "AF3": 200,
    "AC4": "cy", "AD4": 30, "AE4": 3, "AF4": 300,
    "AH1": "SALES", "AH2": ">15", "AI1": "true", "AI2": 2, "AJ2": ">0",
    # X1:Y9 descending keys with runs of equal ones, labelled; X10 blank
    # beside Y10 "blank".
    **{f"X{i}": k for i, k in enumerate([9, 8, 7, 7, 7, 6, 5, 5, 5], 1)},
    **{f"Y{i}": t for i, t in enumerate(["aa", "a", "b", "c", "d", "e", "f", "g", "h", "blank"], 1)},
}
HIDDEN_ROWS = [2]
# Error constants the common application stores as rich values (t="e" with
# the text #VALUE!, the kind in the rich value's errorType): AA1 #CALC! (13),
# AA2 #SPILL! (8).
RICH_ERRORS = {"AA1": 13, "AA2": 8}

CASES = [
    # Hidden rows: 101 to 111 and AGGREGATE's odd options leave them out.
    ("=SUBTOTAL(109,A1:A3)", 40),
    ("=SUBTOTAL(9,A1:A3)", 60),
    ("=SUBTOTAL(102,A1:A3)", 2),
    ("=_xlfn.AGGREGATE(9,5,A1:A3)", 40),
    ("=_xlfn.AGGREGATE(9,4,A1:A3)", 60),
    ("=_xlfn.AGGREGATE(9,7,A1:A3)", 40),
    ("=_xlfn.AGGREGATE(14,1,A1:A3,1)", 30),
    # AGGREGATE's mode is MODE's: the first of equally frequent numbers.
    ("=_xlfn.AGGREGATE(13,4,L1:L4)", 77),
    ("=MODE(L1:L4)", 77),
    ("=_xlfn.MODE.SNGL(L2:L4)", 28),
    ("=_xlfn.AGGREGATE(13,6,J1:J4)", NA),
    # TEXT.
    ('=TEXT(123456.789,"#,e-#")', "1e5"),
    ('=TEXT(0.75,"#\\:#/#")', "3/4"),
    ('=TEXT(1.75,"#\\:#/#")', "1:3/4"),
    ('=TEXT(3.14159,"s:m")', "53:23"),
    ('=TEXT(3.14159,"h:s:m")', "3:53:23"),
    ('=TEXT(-7384/86400,"[s].000")', "-7384.000"),
    ('=TEXT(-1.25,"[h]:mm:ss")', "-30:00:00"),
    ('=TEXT(TRUE,"General")', "TRUE"),
    ('=TEXT(TRUE,";;;@")', "TRUE"),
    ('=TEXT(10,"[<10]#"" Wow""")', "10"),
    ('=TEXT(5,"[<10]#"" Wow""")', "5 Wow"),
    ('=TEXT(1.5,"[h]:[mm]")', VALUE),
    # Base conversion.
    ("=DEC2BIN(-25,1)", "1111100111"),
    ("=DEC2HEX(-25,1)", "FFFFFFFFE7"),
    ("=DEC2BIN(9,4.5)", "1001"),
    ("=DEC2BIN(-25,10)", "1111100111"),
    ("=DEC2BIN(-25,0)", NUM),
    ("=DEC2OCT(-25,11)", NUM),
    ("=DEC2HEX(-25,-1)", NUM),
    ('=BIN2DEC("")', 0),
    ("=BIN2OCT(H2)", "0"),
    ("=BIN2DEC(-1)", NUM),
    # Places outside 1 to 10 are refused before the number is read; an error
    # value given is the answer (G3 holds #DIV/0!).
    ('=DEC2BIN("E",0)', NUM),
    ('=DEC2OCT("E",0)', NUM),
    ('=DEC2HEX("E",11)', NUM),
    ('=DEC2BIN("E",5)', VALUE),
    ('=DEC2BIN(512,"x")', VALUE),
    ('=HEX2BIN("FFFFFFFFFF",0)', NUM),
    ('=BIN2HEX("2","x")', VALUE),
    ("=DEC2BIN(G3,0)", DIV0),
    ("=HEX2BIN(G3,0)", DIV0),
    ("=OCT2BIN(7,G3)", DIV0),
    ("=HEX2DEC(G3)", DIV0),
    # Bit functions over cells: a logical value is its number, a blank shift
    # 0; a shift is truncated; a result of 2^48 or more is #NUM!.
    ("=_xlfn.BITAND(M1,4)", 0),
    ("=_xlfn.BITOR(M1,4)", 5),
    ("=_xlfn.BITXOR(M1,M1)", 0),
    ("=_xlfn.BITLSHIFT(M1,3)", 8),
    ("=_xlfn.BITRSHIFT(12,M2)", 12),
    ("=_xlfn.BITLSHIFT(12,34.67)", 12 * 2 ** 34),
    ("=_xlfn.BITLSHIFT(12,45)", NUM),
    # GCD and LCM: an argument written empty is #N/A, a blank cell 0, a
    # negative fraction #NUM!; MUNIT truncates its dimension; SERIESSUM's
    # 0^0 and a logical x; GROWTH over a text.
    ("=GCD(,G2,H2)", NA),
    ("=LCM(,G2,H2)", NA),
    ("=LCM(F2:G2)", 0),
    ("=LCM(E1:F1)", 0),
    ("=LCM(-0.00037,0.0001,)", NUM),
    # A blank cell referenced alone is passed over (in a range it is 0); no
    # value left is #VALUE!.
    ("=LCM(G2,L2,E1)", 140),
    ("=GCD(L1,L2,E1)", 7),
    ("=LCM(E1,E2,F1)", VALUE),
    ("=GCD(E1)", VALUE),
    ("=_xlfn.MUNIT(-1)", VALUE),
    ("=_xlfn.MUNIT(0.2)", VALUE),
    ("=INDEX(_xlfn.MUNIT(1.7),1,1)", 1),
    ("=SERIESSUM(0,0,2,{1,2,3})", NUM),
    ("=SERIESSUM(TRUE,0,1,{1,2,3})", VALUE),
    ("=INDEX(GROWTH(G1:G2),1)", VALUE),
    # Matrices over blanks.
    ("=MDETERM(E1:F2)", VALUE),
    ("=INDEX(MMULT(E1:F2,E1:F2),1,1)", VALUE),
    ("=INDEX(MINVERSE(E1:F2),1,1)", VALUE),
    # Argument errors.
    ("=SUMSQ(TRUE,TRUE,FALSE)", 2),
    ('=LARGE("2.3",1)', 2.3),
    ('=AND("1",1)', VALUE),
    ("=AND(H1)", VALUE),
    ("=OR(H1)", VALUE),
    ("=NOT(H1)", VALUE),
    ("=AND(H1,TRUE)", True),
    ('=AVERAGEA("TRUE",1)', VALUE),
    ('=MODE("1",1,2,3)', VALUE),
    ("=CHAR(-1)", VALUE),
    ("=CHAR(256)", VALUE),
    ('=REPLACE("ABCDEF",-3,4,"xx")', VALUE),
    ("=SUMPRODUCT(G1:G1,G2:G2)", VALUE),
    ("=COUNTIF(G3:G4,1/0)", 1),
    ('=SUMIF(J1:J4,">0",K1)', 1010),
    ("=SUMIF(J1:J4,J3:J4,K1)", 1000),  # the formula's row misses J3:J4: its first cell
    ('=ADDRESS(2,3,3,TRUE,"[Book1]Sheet1")', "[Book1]Sheet1!$C2"),
    # A criterion naming an error matches the error values only.
    ('=COUNTIF(N1:N3,"#N/A")', 1),
    ('=COUNTIF(N1:N3,"<>#N/A")', 2),
    ('=SUMIFS(K1:K3,N1:N3,"=#N/A")', 10),
    ('=_xlfn.MINIFS(K1:K3,N1:N3,"<>#N/A")', 100),
    # A reference past its table; a weekend of every day.
    ("=COUNTBLANK(INDEX(A1:H10,1,9))", ExcelError("#REF!")),
    ("=COUNTBLANK(E1:F2)", 4),
    ("=COUNTBLANK(G1:G4)", 0),
    ('=WORKDAY.INTL(DATE(2024,3,15),0,"1111111")', VALUE),
    ('=WORKDAY.INTL(DATE(2024,3,15),1,"1111110")*1', 45368),
    # Only WORKDAY.INTL refuses a week of weekend days; NETWORKDAYS.INTL counts none.
    ('=NETWORKDAYS.INTL(DATE(2024,3,1),DATE(2024,3,31),"1111111")', 0),
    # Dates.
    ("=DATE(1900,1,0)*1", 0),
    ("=DATE(1900,2,29)*1", 60),
    # DB.
    ("=DB(10000,1000,5,1)", 3690),
    ("=DB(1000000,100000,6,7,7)", 15845.098473848071),
    ("=DB(1000000,100000,6,6)", 46722.518280620914),
    # Paired sums over no pairs of numbers.
    ("=SUMX2PY2(E1:E2,F1:F2)", DIV0),
    # Distributions: counts and degrees of freedom are truncated.
    ("=_xlfn.BINOM.DIST(1.333,44,0.1333,TRUE)", 0.014338242072562814),
    ("=_xlfn.POISSON.DIST(1.333,2,TRUE)", 0.4060058497098381),
    ("=_xlfn.F.DIST(2,6.6,8,TRUE)", 0.8208),
    ("=_xlfn.CHISQ.TEST({58,35;11,25;10,23},{45.35,47.65;17.56,18.44;16.09,16.91})", 0.0003081920170083095),
    ("=_xlfn.CHISQ.TEST({58,11,10},{45.35,17.56,16.09})", 0.01588856044708738),
    # CEILING and FLOOR.
    ("=CEILING(2,-2)", NUM),
    ("=FLOOR(24,-2)", NUM),
    ("=FLOOR(1,0)", DIV0),
    ("=CEILING(-2.5,-2)", -4),
    # The first argument that fails decides: a text that is no number before
    # an error value, or the error value before such a text.
    ('=FLOOR("eight",1/0)', VALUE),
    ('=_xlfn.CEILING.MATH("",NA())', VALUE),
    ('=_xlfn.FLOOR.PRECISE(H1,G3)', VALUE),
    ('=FLOOR(1/0,"eight")', DIV0),
    # Rounding the number as it shows.
    ("=ROUND(1*(0.001+0.5-0.4-0.05-0.001),1)", 0.1),
    ("=ROUND(-AVERAGE(-2.235,-2.282,-1.635,-1.934),3)", 2.022),
    ("=ROUND(1.005,2)", 1.01),
    ("=ROUNDDOWN(1*(0.3-0.1),1)", 0.2),
    ("=ROUNDUP(1*(0.1*3),1)", 0.3),
    # MROUND rounds the binary quotient (its reference: 6.05 gives 6, 7.05 7.1).
    ("=MROUND(0.15,0.1)", 0.1),
    ("=MROUND(6.05,0.1)", 6),
    # An argument written empty is missing; a blank cell is 0.
    ("=MROUND(5,)", NA),
    ("=MROUND(5,E1)", 0),
    ("=FIXED(1.005,2)", "1.01"),
    # Complex texts in 15 significant digits.
    ('=IMLN("1+i")', "0.346573590279973+0.785398163397448i"),
    ('=IMEXP("1+i")', "1.46869393991589+2.28735528717884i"),
    # NUMBERVALUE as its reference's own examples and rules.
    ('=_xlfn.NUMBERVALUE(" 3 000 ")', 3000),
    ('=_xlfn.NUMBERVALUE("9%%")', 0.0009),
    ('=_xlfn.NUMBERVALUE("2.500,27",",",".")', 2500.27),
    ('=_xlfn.NUMBERVALUE("1,234.5",",",".")', VALUE),
    ('=_xlfn.NUMBERVALUE("1.2.3")', VALUE),
    ('=_xlfn.NUMBERVALUE("3.5%")', 0.035),
    ('=_xlfn.NUMBERVALUE("")', 0),
    ('=_xlfn.NUMBERVALUE("1 000")', 1000),
    ('=_xlfn.NUMBERVALUE("1,5",",,","xx")', 1.5),
    ('=_xlfn.NUMBERVALUE("1/2/1900")', VALUE),
    # CONVERT: flb is the foot-pound; p (the pascal) takes prefixes; Picapt2
    # is an area.
    ('=CONVERT(1,"flb","J")', 1.3558179483314004),
    ('=CONVERT(0.05,"Mp","Pa")', 50000),
    ('=CONVERT(1,"Picapt2","m2")', 1.2445216049382715e-07),
    # HYPERLINK's friendly name from a blank cell is 0.
    ('=HYPERLINK("https://"&E1,E1)', 0),
    # Annuities: FV and PV take a rate below -100%; PMT and NPER refuse
    # -100%, and PV divides by (1 + rate)^nper, 0 there; rates above 0 only
    # in EFFECT, NOMINAL and PDURATION.
    ("=FV(-3,5,100)", -1100),
    ("=PV(-1,5,100)", DIV0),
    ("=PV(-1,20,300)", DIV0),
    ("=PMT(-1,5,100)", NUM),
    ("=NPER(-1,5,100)", NUM),
    ("=FVSCHEDULE(1000,-1.5)", -500),
    ("=EFFECT(0,4)", NUM),
    ("=NOMINAL(0,4)", NUM),
    ("=_xlfn.PDURATION(-0.2,100,200)", NUM),
    ("=_xlfn.RRI(2,3,)", -1),
    ("=DB(0,10,4,1,2)", 0),
    # Solvers: no guess at or below -100%, no answer of -1.
    ("=IRR({-10,5,6},-1)", VALUE),
    ("=RATE(10,-1200,2000,0,1)", NUM),
    ("=XIRR({-20,1,1,1,1,1},{1,2,3,4,5,6})", NUM),
    # Dated flows: whole days; a value that is no number #NUM! in XNPV.
    ("=XNPV(0.2,{-20,9,9,9,9,9},{23,23.67,123.69,400.992,500,500})", 19.2005254928376),
    ('=XNPV(0.1,{-20,"a",30},{1,2,3})', NUM),
    ("=XNPV(-0.3,{-20,10,30},{1,2,3})", NUM),
    # Treasury bills: a year of 365 days past half a year; no price at or
    # below 0.
    ("=TBILLEQ(45332,45650,0.1)", 0.10869554506360177),
    ("=TBILLPRICE(45332,45650,1.2)", NUM),
    # ACCRINT: calc_method FALSE is a coupon less per whole period before
    # first_interest but the last; a whole period is one coupon.
    ("=ACCRINT(DATE(2020,12,1),DATE(2021,12,1),DATE(2021,3,1),0.075,100,2,0,FALSE)", -1.875),
    ("=ACCRINT(DATE(2020,12,1),DATE(2021,12,1),DATE(2021,9,1),0.05,1000,2,0,FALSE)", 12.5),
    ("=ACCRINT(DATE(2020,1,1),DATE(2020,7,1),DATE(2021,1,1),0.025,5000,2,0,FALSE)", 125),
    ("=ACCRINT(DATE(2020,12,1),DATE(2021,12,1),DATE(2021,9,1),0.05,1000,2,2)", 37.77777777777778),
    ("=ACCRINT(DATE(2020,12,1),DATE(2021,12,1),DATE(2021,9,1),0.05,1000,2,3)", 37.602739726027394),
    # ACCRINT from the coupon date a period before first_interest (p0) over
    # that period's length: settlement before p0, past first_interest with
    # TRUE and with FALSE, and four coupons a year on month ends.
    ("=ACCRINT(DATE(2020,12,26),DATE(2021,12,1),DATE(2021,3,1),0.025,5000,2,1,TRUE)", 22.4940701375, 1e-11),
    ("=ACCRINT(DATE(2021,6,1),DATE(2021,12,1),DATE(2022,3,1),0.025,5000,2,1,TRUE)", 93.2377049180, 1e-11),
    ("=ACCRINT(DATE(2020,1,1),DATE(2020,7,1),DATE(2021,1,1),0.025,5000,2,2,FALSE)", 127.0833333333, 1e-11),
    ("=ACCRINT(DATE(2008,3,1),DATE(2008,8,31),DATE(2008,5,1),0.1,1000,4)", 16.9444444444, 1e-11),
    # A long odd first period and an odd last period under actual/360.
    ("=ODDFPRICE(DATE(2020,3,1),DATE(2030,3,1),DATE(2020,1,15),DATE(2021,3,1),0.075,0.067,120,1,2)", 115.98854775,
     1e-10),
    ("=ODDLPRICE(DATE(2020,3,1),DATE(2030,3,1),DATE(2020,1,15),0.075,0.0589,120,2,2)", 122.36705839, 1e-10),
    # The whole periods 2 to 8; DDB at a fractional period.
    ("=CUMPRINC(0.01,36,8000,1.2,8.53,1)", -1339.6579298, 1e-10),
    ("=DDB(100,10.233,4.2312,3.2,1.5)", 13.5327355, 1e-8),
    # XIRR counts blank flows as 0 (its iteration stops within 1e-8 of the
    # root, -0.2371315053).
    ("=XIRR(P1:P6,Q1:Q6)", -0.2371315099, 1e-7),
    # Approximate lookups halve the whole range.
    ('=VLOOKUP("Apples",C1:D4,2,TRUE)', 50),
    ('=VLOOKUP("Zebra",C1:D4,2,TRUE)', 40),
    ('=MATCH("Lemons",C1:C4,1)', 1),
    # A number or logical value as the table finds nothing; a text is no table.
    ("=VLOOKUP(1,5,1)", NA),
    ("=HLOOKUP(1,TRUE,1,FALSE)", NA),
    ('=HLOOKUP("x","Nothing",1)', VALUE),
    # A lone "~" escapes nothing: the empty text at the start.
    ('=SEARCH("~","Hello")', 1),
    ('=SEARCH("~","Hi ~Bang!")', 1),
    # A number names no sheet; function numbers past 111 are refused.
    ("=_xlfn.SHEET(0)", NA),
    ("=_xlfn.SHEET(1)", NA),
    ("=SUBTOTAL(205,A1:A3)", VALUE),
    # DAYS360 reads each date to the second.
    ("=DAYS360(45992.000001,46000.999999)", 9),
    # Complex parts in 15 significant digits, plain up to 20 characters.
    ("=COMPLEX(1.2E-45,-3)", "1.2E-45-3i"),
    ("=COMPLEX(1E-20,0)", "1E-20"),
    ("=COMPLEX(1E-16,0)", "0.0000000000000001"),
    ('=IMSUM("1E-16i",0)', "0.0000000000000001i"),
    # NEGBINOM.DIST's probability lies strictly inside (0, 1).
    ("=_xlfn.NEGBINOM.DIST(1,2,0,FALSE)", NUM),
    ("=_xlfn.NEGBINOM.DIST(1,2,1,FALSE)", NUM),
    ("=_xlfn.NEGBINOM.DIST(1,2,E1,FALSE)", NUM),
    ("=_xlfn.NEGBINOM.DIST(1,2,FALSE,FALSE)", NUM),
    # PROB over no pair of numbers.
    ("=PROB(E1:E2,F1:F2,1)", DIV0),
    ("=PROB(H1:H2,G1:G2,1)", DIV0),
    # A delimiter longer than the text: #VALUE! only with an instance.
    ('=_xlfn.TEXTAFTER("ab","abc")', NA),
    ('=_xlfn.TEXTBEFORE("ab","abc")', NA),
    ('=_xlfn.TEXTAFTER("ab","abc",1)', VALUE),
    ('=_xlfn.TEXTBEFORE("ab","abc",-1)', VALUE),
    # An empty text holds no delimiter.
    ('=_xlfn.TEXTAFTER("","a")', NA),
    ('=_xlfn.TEXTBEFORE("","a")', NA),
    # Database headers, criteria names and fields by their text form, any
    # case, the first column winning; a logical field counts columns; a
    # condition under a blank name holds for no record.
    ("=DCOUNTA(AC1:AF4,TRUE,AH1:AH2)", 2),
    ('=DSUM(AC1:AF4,"SALES",AH1:AH2)', 50),
    ("=DSUM(AC1:AF4,4,AI1:AI2)", 200),
    ('=DSUM(AC1:AF4,"true",AH1:AH2)', 5),
    ('=DGET(AC1:AF4,"Name",AI1:AI2)', "bob"),
    ("=DSUM(AC1:AF4,2,AJ1:AJ2)", 0),
    # XLOOKUP's binary search: the first of equal keys ascending, the last
    # descending; an omitted lookup value finds the first empty cell.
    ("=_xlfn.XLOOKUP(5,X1:X9,Y1:Y9,,0,-2)", "h"),
    ("=_xlfn.XLOOKUP(7,X1:X9,Y1:Y9,,0,-2)", "d"),
    ("=_xlfn.XMATCH(7,X1:X9,0,-2)", 5),
    ("=_xlfn.XLOOKUP(,X1:X11,Y1:Y11,,0,2)", "blank"),
    ("=_xlfn.XLOOKUP(,X1:X11,Y1:Y11)", "blank"),
    # Error constants stored as rich values load as their kind.
    ("=ERROR.TYPE(AA1)", 14),
    ("=ERROR.TYPE(AA2)", 9),
]

KNOWN_DIFFERENCES = {
    "=DEC2BIN(-25,0)": "LibreOffice gives #VALUE!; the common application's DEC2BIN reference: places zero or "
                       "negative give #NUM!, a negative number too",
    "=DEC2HEX(-25,-1)": "LibreOffice gives #VALUE!; the common application's DEC2HEX reference: places zero or "
                        "negative give #NUM!, a negative number too",
    "=DEC2OCT(-25,11)": "LibreOffice gives #VALUE!; the common application takes places of 1 to 10 only and "
                        "answers others #NUM!, a negative number too",
    "=COUNTBLANK(INDEX(A1:H10,1,9))": "LibreOffice gives #VALUE!; the common application passes on the #REF! of "
                                      "an INDEX past its table",
    '=_xlfn.NUMBERVALUE("3.5%")': "LibreOffice refuses a percent sign after decimals; the common application's "
                                  "NUMBERVALUE reference gives 0.035 for it",
    '=_xlfn.NUMBERVALUE("")': "LibreOffice gives #VALUE!; the common application's NUMBERVALUE reference: the "
                              "empty text is 0",
    '=_xlfn.NUMBERVALUE("1,5",",,","xx")': "LibreOffice refuses separators of several characters; the common "
                                           "application's NUMBERVALUE reference uses their first character",
    "=_xlfn.AGGREGATE(13,4,L1:L4)": "LibreOffice takes the smallest of equally frequent numbers; the common "
                                    "application the first in data order, as its MODE does",
    "=MODE(L1:L4)": "LibreOffice takes the smallest of equally frequent numbers; the common application the "
                    "first in data order",
    "=_xlfn.AGGREGATE(13,6,J1:J4)": "LibreOffice gives #VALUE!; the common application's MODE.SNGL reference: "
                                    "data without duplicate points give #N/A",
    '=TEXT(123456.789,"#,e-#")': "LibreOffice refuses a lower-case e; the common application shows it as written",
    '=TEXT(-7384/86400,"[s].000")': "LibreOffice refuses fractions of a negative duration",
    '=TEXT(TRUE,"General")': "LibreOffice formats TRUE as 1; the common application keeps the Boolean's text",
    '=TEXT(TRUE,";;;@")': "LibreOffice formats TRUE as 1; the common application keeps the Boolean's text",
    "=BIN2DEC(-1)": "LibreOffice gives #VALUE!; the common application #NUM!",
    '=DEC2BIN("E",0)': "LibreOffice reads the number first (#VALUE!); the common application refuses places "
                       "outside 1 to 10 before it (#NUM!)",
    '=DEC2OCT("E",0)': "LibreOffice reads the number first (#VALUE!); the common application refuses places "
                       "outside 1 to 10 before it (#NUM!)",
    '=DEC2HEX("E",11)': "LibreOffice reads the number first (#VALUE!); the common application refuses places "
                        "outside 1 to 10 before it (#NUM!)",
    '=HEX2BIN("FFFFFFFFFF",0)': "LibreOffice gives #VALUE! for places outside 1 to 10; the common application "
                                "#NUM!, a negative number too, as its DEC2BIN",
    '=LARGE("2.3",1)': "LibreOffice refuses a text typed as the array; the common application reads it as 2.3",
    '=AVERAGEA("TRUE",1)': "LibreOffice counts a typed text as 0; the common application gives #VALUE!",
    "=SUMPRODUCT(G1:G1,G2:G2)": "LibreOffice counts the text as 0; the common application reads single cells "
                                "as values and gives #VALUE!",
    "=COUNTIF(G3:G4,1/0)": "LibreOffice passes the error criterion on; the common application counts the "
                           "cells holding it",
    "=SUMIF(J1:J4,J3:J4,K1)": "LibreOffice gives #VALUE! where the formula's row misses the criterion range; "
                              "the common application takes its first cell",
    **{f: "LibreOffice takes the text spelling an error for the error as well; the common application matches "
          "the error values only"
       for f in ('=COUNTIF(N1:N3,"#N/A")', '=COUNTIF(N1:N3,"<>#N/A")', '=SUMIFS(K1:K3,N1:N3,"=#N/A")',
                 '=_xlfn.MINIFS(K1:K3,N1:N3,"<>#N/A")')},
    '=ADDRESS(2,3,3,TRUE,"[Book1]Sheet1")': "LibreOffice quotes the whole workbook-qualified text; the common "
                                            "application only where the sheet name needs it",
    "=DATE(1900,1,0)*1": "LibreOffice counts serials from 1899-12-30; the common application has 1900-01-00 as 0",
    "=DATE(1900,2,29)*1": "LibreOffice counts serials from 1899-12-30; the common application keeps 29 "
                          "February 1900 as 60",
    "=SUMX2PY2(E1:E2,F1:F2)": "LibreOffice sums nothing to 0; the common application gives #DIV/0!",
    "=CEILING(2,-2)": "LibreOffice gives #VALUE!; the common application documents #NUM! for a positive "
                      "number with a negative significance",
    "=FLOOR(24,-2)": "LibreOffice gives #VALUE!; the common application documents #NUM! for a positive "
                     "number with a negative significance",
    "=FLOOR(1,0)": "LibreOffice gives #VALUE!; the common application #DIV/0!",
    **{f: "LibreOffice reads an argument written empty as 0; the common application answers #N/A"
       for f in ("=GCD(,G2,H2)", "=LCM(,G2,H2)")},
    **{f: "LibreOffice passes blank cells over; the common application counts each 0"
       for f in ("=LCM(F2:G2)", "=LCM(E1:F1)")},
    "=LCM(-0.00037,0.0001,)": "LibreOffice gives #VALUE!; the common application #NUM! for a negative argument",
    "=SERIESSUM(0,0,2,{1,2,3})": "LibreOffice gives #VALUE!; the common application #NUM! for 0^0",
    "=SERIESSUM(TRUE,0,1,{1,2,3})": "LibreOffice reads TRUE as 1; the common application's SERIESSUM takes no "
                                    "logical value",
    "=_xlfn.BITLSHIFT(12,45)": "LibreOffice shifts on; the common application gives #NUM! for a result of 2^48 "
                               "or more",
    **{f: "LibreOffice reads the arguments from the last one, so the later error value is its answer; the "
          "common application converts them in order, the first failure deciding"
       for f in ('=FLOOR("eight",1/0)', '=_xlfn.CEILING.MATH("",NA())')},
    "=FIXED(1.005,2)": "LibreOffice rounds the binary 1.00499...; the common application rounds as ROUND does",
    '=CONVERT(1,"flb","J")': "LibreOffice's flb is the foot-poundal; the common application's the foot-pound",
    '=CONVERT(0.05,"Mp","Pa")': "LibreOffice takes no prefix on p; the common application prefixes the pascal "
                                "under either name",
    '=CONVERT(1,"Picapt2","m2")': "LibreOffice knows no Picapt2; the common application takes it as Pica2",
    "=PMT(-1,5,100)": "LibreOffice pays 0 at -100%; the common application gives #NUM!",
    **{f: "LibreOffice gives #NUM!; the common application divides by (1 + rate)^nper, 0 at -100%: #DIV/0!"
       for f in ("=PV(-1,5,100)", "=PV(-1,20,300)")},
    **{f: "LibreOffice takes no calc_method (#VALUE! with 8 arguments)"
       for f in ("=ACCRINT(DATE(2020,12,26),DATE(2021,12,1),DATE(2021,3,1),0.025,5000,2,1,TRUE)",
                 "=ACCRINT(DATE(2021,6,1),DATE(2021,12,1),DATE(2022,3,1),0.025,5000,2,1,TRUE)",
                 "=ACCRINT(DATE(2020,1,1),DATE(2020,7,1),DATE(2021,1,1),0.025,5000,2,2,FALSE)")},
    "=ACCRINT(DATE(2008,3,1),DATE(2008,8,31),DATE(2008,5,1),0.1,1000,4)":
        "LibreOffice counts the 60 days from issue; the common application counts back from the coupon date "
        "before first_interest (31 May 2008), 90 days to issue less 29 to settlement",
    "=ODDFPRICE(DATE(2020,3,1),DATE(2030,3,1),DATE(2020,1,15),DATE(2021,3,1),0.075,0.067,120,1,2)":
        "LibreOffice 7.4 answers #VALUE! for every ODDFPRICE",
    "=ODDLPRICE(DATE(2020,3,1),DATE(2030,3,1),DATE(2020,1,15),0.075,0.0589,120,2,2)":
        "LibreOffice counts each quasi-coupon period as 180 days under actual/360; the common application "
        "counts its actual days",
    "=CUMPRINC(0.01,36,8000,1.2,8.53,1)": "LibreOffice truncates start, summing periods 1 to 8; the common "
                                          "application sums the whole periods 2 to 8",
    "=EFFECT(0,4)": "LibreOffice computes 0; the common application takes nominal rates above 0 only",
    "=NOMINAL(0,4)": "LibreOffice gives #VALUE!; the common application #NUM! for a rate not above 0",
    "=_xlfn.PDURATION(-0.2,100,200)": "LibreOffice gives #VALUE!; the common application #NUM! for a rate not "
                                      "above 0",
    "=DB(0,10,4,1,2)": "LibreOffice gives #VALUE!; the common application depreciates a cost of 0 by 0",
    "=IRR({-10,5,6},-1)": "LibreOffice solves from a guess of -100%; the common application gives #VALUE!",
    "=RATE(10,-1200,2000,0,1)": "LibreOffice answers a rate that rounds to -100%; the common application #NUM!",
    "=XIRR({-20,1,1,1,1,1},{1,2,3,4,5,6})": "LibreOffice gives #VALUE!; the common application #NUM! when no rate "
                                            "above -100% solves",
    '=XNPV(0.1,{-20,"a",30},{1,2,3})': "LibreOffice skips a text among the values; the common application gives "
                                       "#NUM!",
    "=XNPV(-0.3,{-20,10,30},{1,2,3})": "LibreOffice discounts at a negative rate; the common application gives #NUM!",
    "=TBILLEQ(45332,45650,0.1)": "LibreOffice keeps the short formula past half a year; the common application "
                                 "takes the bond equivalent over 365 days",
    "=TBILLPRICE(45332,45650,1.2)": "LibreOffice answers a negative price; the common application #NUM!",
    "=ACCRINT(DATE(2020,12,1),DATE(2021,12,1),DATE(2021,3,1),0.075,100,2,0,FALSE)":
        "LibreOffice takes no calc_method (#VALUE! with 8 arguments)",
    "=ACCRINT(DATE(2020,12,1),DATE(2021,12,1),DATE(2021,9,1),0.05,1000,2,0,FALSE)":
        "LibreOffice takes no calc_method (#VALUE! with 8 arguments)",
    "=ACCRINT(DATE(2020,1,1),DATE(2020,7,1),DATE(2021,1,1),0.025,5000,2,0,FALSE)":
        "LibreOffice takes no calc_method (#VALUE! with 8 arguments)",
    "=ACCRINT(DATE(2020,12,1),DATE(2021,12,1),DATE(2021,9,1),0.05,1000,2,2)":
        "LibreOffice counts a whole period's 182 actual days over 180; the common application one coupon",
    "=ACCRINT(DATE(2020,12,1),DATE(2021,12,1),DATE(2021,9,1),0.05,1000,2,3)":
        "LibreOffice counts a whole period's 182 actual days over 182.5; the common application one coupon",
    "=VLOOKUP(1,5,1)": "LibreOffice gives #VALUE! for a number as the table; the common application #N/A",
    "=HLOOKUP(1,TRUE,1,FALSE)": "LibreOffice gives #VALUE! for a logical value as the table; the common "
                                "application #N/A",
    '=SEARCH("~","Hello")': "LibreOffice refuses a lone tilde; the common application finds the empty text "
                            "at the start",
    '=SEARCH("~","Hi ~Bang!")': "LibreOffice finds the tilde itself; the common application's trailing tilde "
                                "escapes nothing",
    "=DAYS360(45992.000001,46000.999999)": "LibreOffice takes the day of the serial as it is; the common "
                                           "application reads it to the second first (46001)",
    "=COMPLEX(1.2E-45,-3)": "LibreOffice writes a lower-case exponent; the common application an upper-case one "
                            "where the plain part would pass 20 characters",
    "=_xlfn.SHEET(0)": "LibreOffice gives #VALUE! for a number; the common application looks for a sheet of that "
                       "name and gives #N/A",
    "=_xlfn.SHEET(1)": "LibreOffice gives #VALUE! for a number; the common application looks for a sheet of that "
                       "name and gives #N/A",
    "=COMPLEX(1E-20,0)": "LibreOffice writes a lower-case exponent; the common application an upper-case one "
                         "where the plain part would pass 20 characters",
    "=LCM(G2,L2,E1)": "LibreOffice counts a blank cell referenced alone as 0; the common application passes it over",
    **{f: "LibreOffice counts blank cells as 0; the common application passes blank cells referenced alone over "
          "and has no value left (#VALUE!)"
       for f in ("=LCM(E1,E2,F1)", "=GCD(E1)")},
    "=MROUND(5,)": "LibreOffice gives #VALUE! for an argument written empty; the common application #N/A",
    **{f: "LibreOffice writes the part with an exponent; the common application plainly up to 20 characters"
       for f in ("=COMPLEX(1E-16,0)", '=IMSUM("1E-16i",0)')},
    **{f: "LibreOffice takes a probability of 0 or 1 (a blank, FALSE); the common application only one strictly "
          "between them (#NUM!)"
       for f in ("=_xlfn.NEGBINOM.DIST(1,2,0,FALSE)", "=_xlfn.NEGBINOM.DIST(1,2,1,FALSE)",
                 "=_xlfn.NEGBINOM.DIST(1,2,E1,FALSE)", "=_xlfn.NEGBINOM.DIST(1,2,FALSE,FALSE)")},
    **{f: "LibreOffice gives #VALUE!; the common application #DIV/0! for lists without a pair of numbers"
       for f in ("=PROB(E1:E2,F1:F2,1)", "=PROB(H1:H2,G1:G2,1)")},
    **{f: "LibreOffice 7.4 has no TEXTAFTER or TEXTBEFORE"
       for f in ('=_xlfn.TEXTAFTER("ab","abc")', '=_xlfn.TEXTBEFORE("ab","abc")', '=_xlfn.TEXTAFTER("ab","abc",1)',
                 '=_xlfn.TEXTBEFORE("ab","abc",-1)', '=_xlfn.TEXTAFTER("","a")', '=_xlfn.TEXTBEFORE("","a")')},
    **{f: "LibreOffice finds no header by a Boolean's text (TRUE); the common application matches headers, "
          "criteria names and fields by their text form"
       for f in ("=DSUM(AC1:AF4,4,AI1:AI2)", '=DSUM(AC1:AF4,"true",AH1:AH2)', '=DGET(AC1:AF4,"Name",AI1:AI2)')},
    "=DSUM(AC1:AF4,2,AJ1:AJ2)": "LibreOffice refuses a criteria column without a name (#VALUE!); the common "
                            "application selects no record by its condition",
    **{f: "LibreOffice 7.4 has no XLOOKUP or XMATCH"
       for f in ("=_xlfn.XLOOKUP(5,X1:X9,Y1:Y9,,0,-2)", "=_xlfn.XLOOKUP(7,X1:X9,Y1:Y9,,0,-2)",
                 "=_xlfn.XMATCH(7,X1:X9,0,-2)", "=_xlfn.XLOOKUP(,X1:X11,Y1:Y11,,0,2)",
                 "=_xlfn.XLOOKUP(,X1:X11,Y1:Y11)")},
    **{f: "LibreOffice reads the legacy text #VALUE! of an error stored as a rich value; the common application "
          "the kind its rich value holds"
       for f in ("=ERROR.TYPE(AA1)", "=ERROR.TYPE(AA2)")},
}


def store_rich_errors(path, errors):
    """Rewrites the cells of `errors` (address -> errorType) as the common
    application stores #CALC! and #SPILL! constants, with the metadata and
    rich-value parts they point into."""
    with zipfile.ZipFile(path) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    ns = 'xmlns="http://schemas.microsoft.com/office/spreadsheetml/2017/richdata"'
    blocks = "".join(f'<bk><extLst><ext uri="{{3e2802c4-a4d2-4d8b-9148-e3be6c30e623}}"><xlrd:rvb i="{i}"/></ext>'
                     f'</extLst></bk>' for i in range(len(errors)))
    parts["xl/metadata.xml"] = (
        '<metadata xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
        'xmlns:xlrd="http://schemas.microsoft.com/office/spreadsheetml/2017/richdata"><metadataTypes count="1">'
        '<metadataType name="XLRICHVALUE" minSupportedVersion="120000"/></metadataTypes>'
        f'<futureMetadata name="XLRICHVALUE" count="{len(errors)}">{blocks}</futureMetadata>'
        f'<valueMetadata count="{len(errors)}">'
        + "".join(f'<bk><rc t="1" v="{i}"/></bk>' for i in range(len(errors))) + "</valueMetadata></metadata>")
    parts["xl/richData/rdrichvalue.xml"] = (
        f'<rvData {ns} count="{len(errors)}">'
        + "".join(f'<rv s="0"><v>{code}</v><v>0</v></rv>' for code in errors.values()) + "</rvData>")
    parts["xl/richData/rdrichvaluestructure.xml"] = (
        f'<rvStructures {ns} count="1"><s t="_error"><k n="errorType" t="i"/><k n="subType" t="i"/></s>'
        "</rvStructures>")
    sheet = parts["xl/worksheets/sheet1.xml"].decode()
    for vm, addr in enumerate(errors, 1):
        sheet = re.sub(rf'<c r="{addr}"[^>]*>.*?</c>', f'<c r="{addr}" t="e" vm="{vm}"><v>#VALUE!</v></c>', sheet)
    parts["xl/worksheets/sheet1.xml"] = sheet.encode()
    rich = "http://schemas.microsoft.com/office/2017/06/relationships/"
    rels = ('<Relationship Id="rIdM" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
            'sheetMetadata" Target="metadata.xml"/>'
            f'<Relationship Id="rIdV" Type="{rich}rdRichValue" Target="richData/rdrichvalue.xml"/>'
            f'<Relationship Id="rIdS" Type="{rich}rdRichValueStructure" Target="richData/rdrichvaluestructure.xml"/>')
    parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
        b"</Relationships>", rels.encode() + b"</Relationships>")
    types = ('<Override PartName="/xl/metadata.xml" ContentType="application/vnd.openxmlformats-officedocument.'
             'spreadsheetml.sheetMetadata+xml"/><Override PartName="/xl/richData/rdrichvalue.xml" '
             'ContentType="application/vnd.ms-excel.rdrichvalue+xml"/><Override PartName="/xl/richData/'
             'rdrichvaluestructure.xml" ContentType="application/vnd.ms-excel.rdrichvaluestructure+xml"/>')
    parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(b"</Types>", types.encode() + b"</Types>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)



def same(got, want, rel=1e-12):
    if isinstance(want, (ExcelError, str, bool)):
        return got == want and type(got) is type(want)
    return isinstance(got, (int, float)) and not isinstance(got, bool) and math.isclose(
        got, want, rel_tol=rel, abs_tol=1e-15)


def test_answers_here_and_in_libreoffice(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    for addr, value in FIXTURE.items():
        ws[addr] = value
    for addr in RICH_ERRORS:
        ws[addr] = 0
    for row in HIDDEN_ROWS:
        ws.row_dimensions[row].hidden = True
    first = 10
    for i, (f, *_) in enumerate(CASES):
        ws.cell(first + i, 26, f)
    path = tmp_path / "answers.xlsx"
    wb.save(path)
    store_rich_errors(path, RICH_ERRORS)
    theirs = office.values(path)[ws.title]
    vm = load_workbook(str(path))
    vm.recalculate()
    wrong = []
    # A case may carry the precision its answer is known to, where the
    # answer's digits were given rounded.
    for i, (f, want, *rel) in enumerate(CASES):
        row = first + i
        ours = vm.get_cell(row, 26)
        if not same(ours, want, *rel):
            wrong.append(("ours", f, ours, want))
        lo = theirs.get((row, 26), "")
        if isinstance(lo, str) and lo.startswith("#"):
            lo = ExcelError(lo)
        # A known difference must still be one: a row that LibreOffice now
        # agrees with is stale.
        if same(lo, want, *rel) == (f in KNOWN_DIFFERENCES):
            wrong.append(("LibreOffice", f, lo, want))
    assert wrong == [], "\n".join(map(repr, wrong))
