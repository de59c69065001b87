#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "formula/eval/dispatch.h"
#include "formula/functions/finance.h"
#include "formula_test_cells.h"

using namespace formula_test;
using verdamo_types::ExcelError;

using Case = FormulaCase;

TEST(FormulaFinance, Depreciation) {
    const NearCase near[] = {
        {"=SLN(30000,7500,10)", 2250, 0},
        {"=SYD(30000,7500,10,1)", 4090.909090909091, 1e-9},
        {"=DB(1000000,100000,6,1,7)", 186083.33, 0.005},
        {"=DB(1000000,100000,6,2,7)", 259639.42, 0.005},
        {"=DB(1000000,100000,6,3,7)", 176814.44, 0.005},
        {"=DB(1000000,100000,6,4,7)", 120410.64, 0.005},
        {"=DB(1000000,100000,6,5,7)", 81999.64, 0.005},
        {"=DB(1000000,100000,6,6,7)", 55841.76, 0.005},
        // The closing period after the life takes the first year's other months.
        {"=DB(1000000,100000,6,7,7)", 15845.10, 0.005},
        {"=DB(1000000,100000,6,7)", 0, 0},
        {"=DB(1000000,100000,6,6)", 46722.52, 0.005},  // no cap at the salvage
        {"=DB(1000000,100000,6,1.5,7)", 186083.33, 0.005},  // the period's whole part
        // And the month's: 9.2222 months count 9.
        {"=DB(100,10,4,3,9.2222)", 16.5293754, 1e-9},
        {"=DB(100,10,4,3,9)", 16.5293754, 1e-9},
        {"=DB(1000,100,0.5,1)", 990, 1e-9},
        {"=DDB(2400,300,10,1)", 480, 1e-9},
        {"=DDB(2400,300,10,2,1.5)", 306, 1e-9},
        {"=DDB(2400,300,10,10)", 22.1225472, 1e-7},
        // A fractional period: the value at its start, cost × (1 - rate)^(period
        // - 1), less the value at its end or, once that falls below it, the
        // salvage (the common application's value first); never below 0. On
        // whole periods the same form gives the walk's amounts.
        {"=DDB(100,10.233,4.2312,3.2,1.5)", 13.5327355, 1e-7},
        {"=DDB(100,10.233,4.2312,3.2,1.5)-(100*(1-1.5/4.2312)^2.2-100*(1-1.5/4.2312)^3.2)", 0, 1e-12},
        {"=DDB(2400,300,10,9.5)-(2400*0.8^8.5-300)", 0, 1e-9},
        {"=DDB(2400,1000,10,9.5)", 0, 0},
        {"=DDB(2400,300,10,0.5)-(2400*0.8^-0.5-2400*0.8^0.5)", 0, 1e-9},
        {"=DDB(2400,300,10,3)-(2400*0.8^2-2400*0.8^3)", 0, 1e-9},
        {"=DDB(2400,300,10,10)-(2400*0.8^9-300)", 0, 1e-9},
        // A rate of 1 or more takes all in the first period.
        {"=DDB(1000,100,2,1.5,3)", 0, 0},
        {"=DDB(1000,100,2,1,3)", 900, 0},
        {"=VDB(2400,300,120,6,18)", 396.306053264751, 1e-9},
        {"=VDB(2400,300,120,6,18,1.5)", 311.808936658234, 1e-9},
        {"=VDB(2400,300,10,0,0.875,1.5)", 315, 1e-9},
        {"=VDB(1000,0,5,0,1)", 400, 1e-9},
        {"=VDB(1000,0,5,1,2)", 240, 1e-9},
        {"=VDB(1000,0,5,2,3)", 144, 1e-9},
        {"=VDB(1000,0,5,3,4)", 108, 1e-9},
        {"=VDB(1000,0,5,4,5)", 108, 1e-9},
        {"=VDB(1000,0,5,0,5)", 1000, 1e-9},
        {"=VDB(1000,0,5,4,5,2,TRUE)", 51.84, 1e-9},
        // 134 days of 2008 under basis 1 in the first period.
        {"=AMORLINC(2400,DATE(2008,8,19),DATE(2008,12,31),300,0,0.15,1)", 131.80327868852459, 1e-9},  // 134/366
        {"=AMORLINC(2400,DATE(2008,8,19),DATE(2008,12,31),300,1,0.15,1)", 360, 1e-9},
        {"=AMORLINC(2400,DATE(2008,8,19),DATE(2008,12,31),300,5,0.15,1)", 360, 1e-9},
        {"=AMORLINC(2400,DATE(2008,8,19),DATE(2008,12,31),300,6,0.15,1)", 168.19672131147536, 1e-9},
        {"=AMORLINC(2400,DATE(2008,8,19),DATE(2008,12,31),300,7,0.15,1)", 0, 0},
        {"=AMORLINC(2400,DATE(2008,8,19),DATE(2008,12,31),300,1,0,1)", 0, 0},
        // Dates, period and basis are whole numbers: a fraction is dropped.
        {"=AMORLINC(2400,DATE(2008,8,19)+0.7,DATE(2008,12,31)+0.2,300,1.5,0.15,1.9)", 360, 1e-9},
        // Life 6.67 years: coefficient 2.5; whole amounts (the common
        // application's own example gives 776 for period 1).
        {"=AMORDEGRC(2400,DATE(2008,8,19),DATE(2008,12,31),300,0,0.15,1)", 330, 0},
        {"=AMORDEGRC(2400,DATE(2008,8,19),DATE(2008,12,31),300,1,0.15,1)", 776, 0},
        {"=AMORDEGRC(2400,DATE(2008,8,19),DATE(2008,12,31),300,2,0.15,1)", 485, 0},
        // The period whose amount would pass the salvage takes half of what
        // is left; later periods nothing.
        {"=AMORDEGRC(2400,DATE(2008,8,19),DATE(2008,12,31),300,4,0.15,1)", 190, 0},
        {"=AMORDEGRC(2400,DATE(2008,8,19),DATE(2008,12,31),300,5,0.15,1)", 158, 0},
        {"=AMORDEGRC(2400,DATE(2008,8,19),DATE(2008,12,31),300,6,0.15,1)", 0, 0},
        // Coefficients 1.5 (life 3 to 4) and 2 (life 5 to 6).
        {"=AMORDEGRC(1000,DATE(2020,1,1),DATE(2020,12,31),0,1,0.25,0)", 234, 0},
        {"=AMORDEGRC(1000,DATE(2020,1,1),DATE(2020,12,31),0,1,0.2,0)", 240, 0},
    };
    check_near(std::begin(near), std::end(near));
    const Case cases[] = {
        {"=SLN(1,0,0)", "Error(DivZero)"},
        {"=SLN(1,0,-2)", "Error(DivZero)"},
        {"=SYD(30000,7500,10,11)", "Error(Num)"},
        {"=DB(1000000,100000,6,1,13)", "Error(Num)"},
        {"=DB(1000000,100000,6,1,0)", "Error(Num)"},
        {"=DB(1000000,100000,6,8,7)", "Error(Num)"},  // past the closing period
        {"=DB(1000000,100000,6,0.5)", "Error(Num)"},
        // Nothing to depreciate, whatever the salvage (the common application's answer).
        {"=DB(0,0,6,2)", "Float(0.0)"},
        {"=DB(0,10,4,1,2)", "Float(0.0)"},
        // An empty month reads as 0.
        {"=DB(1000000,100000,6,1,)", "Error(Num)"},
        {"=DDB(2400,300,10,11)", "Error(Num)"},
        {"=DDB(2400,300,10,1,)", "Error(Num)"},
        {"=VDB(2400,300,10,2,2)", "Error(Num)"},
        {"=VDB(2400,300,10,1,2,2,2)", "Float(384.0)"},
        {"=VDB(2400,300,10,1,2,)", "Error(Num)"},
        {"=AMORDEGRC(2400,DATE(2008,8,19),DATE(2008,12,31),300,1,0,1)", "Error(Num)"},
        // Lives below 3 years or between 4 and 5 have no coefficient.
        {"=AMORDEGRC(2400,DATE(2008,8,19),DATE(2008,12,31),300,1,0.4,1)", "Error(Num)"},
        {"=AMORDEGRC(2400,DATE(2008,8,19),DATE(2008,12,31),300,1,0.22,1)", "Error(Num)"},
        {"=AMORLINC(2400,DATE(2008,8,19),DATE(2008,12,31),300,1.5,0.15,1)", "Float(360.0)"},
        {"=AMORLINC(2400,DATE(2008,8,19),DATE(2008,12,31),300,1,0.15,5)", "Error(Num)"},
        {"=AMORDEGRC(2400,DATE(2008,12,31),DATE(2008,12,31),300,1,0.15,1)", "Error(Num)"},
        // Basis 0 takes the dates apart: a serial that names no date is #NUM!.
        {"=AMORLINC(2400,-5,DATE(2008,12,31),300,1,0.15,0)", "Error(Num)"},
        {"=SLN(1,2)", "Error(Value)"},
        {"=SYD(1,2,3)", "Error(Value)"},
        {"=DB(1,2,3)", "Error(Value)"},
        {"=DDB(1,2,3)", "Error(Value)"},
        {"=VDB(1,2,3,4)", "Error(Value)"},
        {"=AMORLINC(1,2,3,4,5,6)", "Error(Value)"},
        {"=AMORDEGRC(1,2,3,4,5,6)", "Error(Value)"},
        {"=SLN(\"x\",1,1)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(FormulaFinance, PeriodLoopsStopOrAreBounded) {
    const Case cases[] = {
        // Nothing is left after the cap binds: every later period is 0 at once.
        {"=DDB(1000,900,5,5)", "Float(0.0)"},
        {"=AMORDEGRC(2400,DATE(2008,8,19),DATE(2008,12,31),300,1000000000000000,0.15,1)", "Float(0.0)"},
        {"=VDB(1000,100,100000000,0,100000000,2,TRUE)", "Error(Num)"},
        // Still depreciating after a million periods.
        {"=DB(1000000,100000,1000000000000000,1000000000000000)", "Error(Num)"},
        {"=DDB(1,0,1000000000000000,1000000000000000)", "Error(Num)"},
        // (1.01)^1e9 overflows.
        {"=CUMIPMT(0.01,1000000000,1000,1,1000000000,0)", "Error(Num)"},
        // A rate of 0 is #NUM!, as the common application documents.
        {"=CUMPRINC(0,2000000,1000,1000000,2000000,0)", "Error(Num)"},
    };
    check(std::begin(cases), std::end(cases));
    // Sums over a million periods come in closed form.
    const NearCase near[] = {{"=CUMPRINC(1E-12,2000000,1000,1000001,2000000,0)", -500.00025, 1e-12, true}};
    check_near(std::begin(near), std::end(near));
}

TEST(FormulaFinance, CouponSchedules) {
    const auto grid = cells({{"A1", S("45000")}, {"A2", S("1/1/2023")}});
    const Case cases[] = {
        // Maturity on a month's last day puts every coupon on a month's last
        // day: 31 August 2030, 28 February 2030, 31 August 2029.
        {"=COUPPCD(DATE(2029,9,15),DATE(2030,8,31),2)", "Date(47361)"},
        {"=COUPNCD(DATE(2029,9,15),DATE(2030,8,31),2)", "Date(47542)"},
        {"=COUPNUM(DATE(2029,9,15),DATE(2030,8,31),2)", "Integer(2)"},
        // The period's length: actual days under basis 1, else 360 or 365
        // over the frequency.
        {"=COUPDAYS(DATE(2030,3,15),DATE(2030,8,31),2,0)", "Float(180.0)"},
        {"=COUPDAYS(DATE(2030,3,15),DATE(2030,8,31),2,1)", "Float(184.0)"},
        {"=COUPDAYS(DATE(2030,3,15),DATE(2030,8,31),2,2)", "Float(180.0)"},
        {"=COUPDAYS(DATE(2030,3,15),DATE(2030,8,31),2,3)", "Float(182.5)"},
        {"=COUPDAYS(DATE(2030,3,15),DATE(2030,8,31),2,4)", "Float(180.0)"},
        // Under 30/360 the days to the next coupon are the period less the
        // days since the last one; else actual days.
        {"=COUPDAYBS(DATE(2030,3,15),DATE(2030,8,31),2)", "Float(15.0)"},
        {"=COUPDAYSNC(DATE(2030,3,15),DATE(2030,8,31),2)", "Float(165.0)"},
        {"=COUPDAYSNC(DATE(2030,3,15),DATE(2030,8,31),2,2)", "Float(169.0)"},
        {"=COUPPCD(DATE(2029,12,31),DATE(2030,12,31),4)", "Date(47483)"},
        {"=COUPNCD(DATE(2029,12,31),DATE(2030,12,31),4)", "Date(47573)"},
        {"=COUPNUM(DATE(2029,12,31),DATE(2030,12,31),4)", "Integer(4)"},
        {"=COUPDAYBS(DATE(2029,12,31),DATE(2030,12,31),4,0)", "Float(0.0)"},
        {"=COUPDAYBS(DATE(2029,12,31),DATE(2030,12,31),4,1)", "Float(0.0)"},
        // A maturity that is no month end keeps its day, clipped in a short
        // month only: 30 May, 28 February, 30 November.
        {"=COUPPCD(DATE(2030,1,5),DATE(2030,5,30),4)", "Date(47452)"},
        {"=COUPNCD(DATE(2030,1,5),DATE(2030,5,30),4)", "Date(47542)"},
        // On a schedule date settlement is its own previous coupon date.
        {"=COUPPCD(DATE(2030,2,15),DATE(2030,8,15),2)", "Date(47529)"},
        {"=COUPDAYBS(DATE(2030,2,15),DATE(2030,8,15),2)", "Float(0.0)"},
        {"=COUPNCD(DATE(2030,2,15),DATE(2030,8,15),2)", "Date(47710)"},
        // 30/360: two last days of February are no days apart.
        {"=COUPDAYBS(DATE(2030,2,28),DATE(2030,8,31),2)", "Float(0.0)"},
        {"=COUPDAYBS(DATE(2030,2,28),DATE(2030,8,31),2,1)", "Float(0.0)"},
        {"=COUPNCD(DATE(2030,8,30),DATE(2030,8,31),2)", "Date(47726)"},
        {"=COUPNUM(DATE(2030,8,30),DATE(2030,8,31),2)", "Integer(1)"},
        {"=COUPNUM(1,DATE(2500,1,1),4)", "Integer(2400)"},
        {"=COUPNUM(1,DATE(9999,12,31),4)", "Error(Num)"},
        {"=COUPNUM(A1,DATE(2030,8,31),2,)", "Integer(15)"},
        // Walks end: a step back before 1900 or onto serial 0 is no coupon date.
        {"=COUPPCD(30,400,1)", "Error(Num)"},
        {"=COUPPCD(DATE(1900,3,1),DATE(1900,6,30),1)", "Error(Num)"},
        {"=COUPPCD(0,DATE(1901,1,1),1)", "Error(Num)"},
        {"=COUPNCD(1,2958466,1)", "Error(Num)"},
        // Dates, frequency and basis are truncated.
        {"=COUPDAYS(45000.5,46000.9,2.9,0.5)", "Float(180.0)"},
        {"=COUPDAYSNC(45000,46000,2,2.5)", "Float(86.0)"},
        {"=COUPNUM(45000,46000,3)", "Error(Num)"},
        {"=COUPNCD(45000,46000,0)", "Error(Num)"},
        {"=COUPPCD(45000,46000,2,5)", "Error(Num)"},
        {"=COUPDAYBS(45000,45000,2)", "Error(Num)"},
        {"=COUPDAYS(A2,46000,2)", "Float(180.0)"},
        {"=COUPDAYS(\"1/1/2023x\",46000,2)", "Error(Value)"},
        {"=COUPDAYS(NA(),46000,2)", "Error(NA)"},
        {"=COUPDAYS(1,2)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

TEST(FormulaFinance, BondsAndSecurities) {
    const NearCase near[] = {
        {"=PRICE(DATE(2008,2,15),DATE(2017,11,15),0.0575,0.065,100,2,0)", 94.63436162132213, 1e-9},
        // Coupons are paid on a face value of 100, whatever the redemption.
        {"=PRICE(DATE(2008,2,15),DATE(2017,11,15),0.0575,0.065,200,2,0)", 148.23177407821996, 1e-9},
        // Settlement a whole 30/360 period after the last coupon: DSC is 0.
        {"=PRICE(DATE(2021,12,31),DATE(2025,1,1),0.1,0.1,100,1,0)", 100, 1e-12},
        {"=PRICE(DATE(2029,1,15),DATE(2030,8,31),0.05,0.06,100,2,0)", 98.47, 0.005},
        // The midpoint after exactly 100 halvings.
        {"=YIELD(DATE(2008,2,15),DATE(2016,11,15),0.0575,95.04287,100,2,0)-0.065", 6.88e-9, 1e-11},
        // In the last coupon period the simple-interest yield of the last
        // payment: ((1 + 0.02875) - (0.995 + 90/180 * 0.02875)) / (0.995 +
        // 90/180 * 0.02875) * (2 * 180 / 90).
        {"=YIELD(DATE(2008,2,15),DATE(2008,5,15),0.0575,99.5,100,2,0)", 0.019375 / 1.009375 * 4, 1e-15},
        {"=DURATION(DATE(2018,7,1),DATE(2048,1,1),0.08,0.09,2,1)", 10.9191452, 1e-7},
        {"=MDURATION(DATE(2018,7,1),DATE(2048,1,1),0.08,0.09,2,1)", 10.4489428, 1e-7},
        {"=ACCRINT(DATE(2008,3,1),DATE(2008,8,31),DATE(2008,5,1),0.1,1000,2,0)", 16.666666666666668, 1e-12},
        {"=ACCRINT(DATE(2008,3,1),DATE(2008,8,31),DATE(2008,5,1),0.1,1000,2,0,0)", 16.666666666666668, 1e-12},
        {"=ACCRINT(DATE(2008,3,1),DATE(2008,8,31),DATE(2008,5,1),0.1,1000,2,,)", 16.666666666666668, 1e-12},
        // Every coupon period from issue to settlement; with calc_method
        // FALSE and one period from issue to first_interest the same.
        {"=ACCRINT(DATE(2020,1,1),DATE(2020,7,1),DATE(2021,3,1),0.1,1000,2,0)", 116.66666666666667, 1e-12},
        {"=ACCRINT(DATE(2020,1,1),DATE(2020,7,1),DATE(2021,3,1),0.1,1000,2,0,FALSE)", 116.66666666666667, 1e-12},
        {"=ACCRINT(DATE(2020,1,1),DATE(2020,7,1),DATE(2020,4,1),0.1,1000,2,0,FALSE)", 25, 1e-12},
        // Basis 1: two whole periods, and the 59 days since the last coupon
        // over the first period's 182.
        {"=ACCRINT(DATE(2020,1,1),DATE(2020,7,1),DATE(2021,3,1),0.1,1000,2,1)", 50 * (2 + 59.0 / 182), 1e-12},
        {"=ACCRINTM(DATE(2008,4,1),DATE(2008,6,15),0.1,,3)", 20.54794520547945, 1e-12},
        {"=ACCRINTM(DATE(2008,4,1),DATE(2008,6,15),0.1)", 20.555555555555554, 1e-12},
        {"=DISC(DATE(2018,1,25),DATE(2018,6,15),97.975,100,1)", 0.05242021276595753, 1e-12},
        // Basis 1 counts the leap year's 366 days.
        {"=DISC(DATE(2020,1,1),DATE(2020,7,1),97,100,1)", 0.03 * 366 / 182, 1e-15},
        // A fractional date is truncated: 90 days.
        {"=DISC(39493.5,DATE(2008,5,15),97.975,100,2)", 0.081, 1e-12},
        {"=INTRATE(DATE(2008,2,15),DATE(2008,5,15),1000000,1014420,2)", 0.05768, 1e-12},
        {"=RECEIVED(DATE(2008,2,15),DATE(2008,5,15),1000000,0.0575,2)", 1014584.6544071021, 1e-6},
        {"=PRICEDISC(DATE(2008,2,16),DATE(2008,3,1),0.0525,100,2)", 99.79583333333333, 1e-9},
        {"=YIELDDISC(DATE(2008,2,16),DATE(2008,3,1),99.795,100,2)", 0.05282257198685834, 1e-12},
        // The interest accrued from issue to settlement comes off the price.
        {"=PRICEMAT(DATE(2008,2,15),DATE(2008,4,13),DATE(2007,11,11),0.061,0.061,0)", 99.98449887555694, 1e-9},
        {"=YIELDMAT(DATE(2008,2,15),DATE(2008,4,13),DATE(2007,11,11),0.061,99.98449887555694,0)", 0.061, 1e-12},
        {"=YIELDMAT(DATE(2008,3,15),DATE(2008,11,3),DATE(2007,11,8),0.0625,100.0123,0)", 0.060954334, 1e-9},
        {"=TBILLPRICE(DATE(2008,3,31),DATE(2008,6,1),0.09)", 98.45, 1e-12},
        {"=TBILLYIELD(DATE(2008,3,31),DATE(2008,6,1),98.45)", 0.09141696292534264, 1e-12},
        {"=TBILLEQ(DATE(2008,3,31),DATE(2008,6,1),0.0914)", 0.09415149356594302, 1e-12},
        // Past half a year TBILLEQ is the bond equivalent of a half-time coupon.
        {"=TBILLEQ(DATE(2008,3,31),DATE(2008,12,1),0.0914)", 0.09760103292448241, 1e-15},
        {"=TBILLEQ(DATE(2008,3,31),DATE(2008,9,29),0.0914)", 365 * 0.0914 / (360 - 0.0914 * 182), 1e-15},
        // A year that holds 29 February counts 366 days (the common
        // application's value).
        {"=TBILLEQ(DATE(2008,1,1),DATE(2009,1,1),0.5)", 0.8522961312491701, 1e-15},
        // Otherwise the year is 365 days, 29 February or not (the common
        // application's value for 9 February to 23 December 2024).
        {"=TBILLEQ(45332,45650,0.1)", 0.1086955451, 1e-10},
        // Prices under actual/360 take a coupon period as 360 / frequency
        // days and the days to the next coupon as that less the days since
        // the last: a settlement on a coupon date is a whole period from the
        // next one (the common application's value); late in an annual
        // period the next coupon lies less than no time away.
        // (365 days after the last coupon, 5 days past the period's 360.)
        {"=PRICE(DATE(2020,2,29),DATE(2030,3,1),0.04,0.05,100,1,2)-(1.05^(5/360)*(4+PRICE(DATE(2020,3,1),DATE(2030,3,"
         "1),0.04,0.05,100,1,2))-4*365/360)",
         0, 1e-12},
        {"=PRICE(DATE(2020,3,1),DATE(2030,3,1),0.04,0.05,155,1,2)", 126.04349401555692, 1e-12},
        {"=YIELD(DATE(2020,3,1),DATE(2030,3,1),0.04,PRICE(DATE(2020,3,1),DATE(2030,3,1),0.04,0.05,155,1,3),155,1,3)",
         0.05, 1e-9},
        // Settlement, maturity, frequency and basis are truncated.
        {"=PRICE(39493.5,DATE(2017,11,15)+0.5,0.0575,0.065,100,2.5,0.9)", 94.63436162132213, 1e-9},
        {"=YIELD(39493.5,DATE(2017,11,15),0.0575,95,100,2)-YIELD(39493,DATE(2017,11,15),0.0575,95,100,2)", 0, 0},
        {"=INTRATE(39493.5,DATE(2008,5,15),1000000,1014420,2.5)", 0.05768, 1e-12},
        // Below the price at a yield of 1000% the search goes on higher:
        // one coupon of 2.875 at the next date is worth 0.1 at 5750%.
        {"=YIELD(DATE(2008,5,15),DATE(2017,11,15),0.0575,0.1,100,2)", 57.5, 1e-9},
        // ACCRINT over an odd first period (issue 1 March 2007, first
        // interest 31 August 2008): the quasi-coupon periods from issue,
        // under 30/360 each whole one a whole period (180 + 180 + 61 days);
        // with calc_method FALSE a coupon less for the first of the two
        // whole periods before first_interest. The common application's
        // values.
        {"=ACCRINT(DATE(2007,3,1),DATE(2008,8,31),DATE(2008,5,1),0.1,1000,2,0,FALSE)", 66.94444444444444, 1e-12},
        {"=ACCRINT(DATE(2007,3,1),DATE(2008,8,31),DATE(2008,5,1),0.1,1000,2,0,TRUE)", 116.94444444444444, 1e-12},
        {"=ACCRINT(DATE(2007,3,1),DATE(2008,8,31),DATE(2008,5,1),0.1,1000,2,0)", 116.94444444444444, 1e-12},
        // Issue in the settlement's period: FALSE counts from issue (the
        // application's own example).
        {"=ACCRINT(DATE(2008,3,5),DATE(2008,8,31),DATE(2008,5,1),0.1,1000,2,0,FALSE)", 15.555555555555555, 1e-12},
        // A fractional frequency or basis is truncated.
        {"=ACCRINT(DATE(2007,3,1),DATE(2008,8,31),DATE(2008,5,1),0.1,1000,2.7,0.5)", 116.94444444444444, 1e-12},
        {"=ACCRINTM(DATE(2008,4,1),DATE(2008,6,15),0.1,1000,3.9)", 20.54794520547945, 1e-12},
    };
    check_near(std::begin(near), std::end(near));
    const Case cases[] = {
        // calc_method is a logical value: 2 is TRUE.
        {"=ACCRINT(DATE(2008,3,1),DATE(2008,8,31),DATE(2008,5,1),0.1,1000,2,0,2)", "Float(16.666666666666664)"},
        {"=PRICE(39493,DATE(2017,11,15),0.0575,0.065,100,3)", "Error(Num)"},
        {"=PRICE(39493,DATE(2017,11,15),0.0575,-2,100,2)", "Error(Num)"},
        {"=PRICE(39493,DATE(2017,11,15),0.0575,0.065,0,2)", "Error(Num)"},

        {"=DURATION(39493,DATE(2017,11,15),0.08,-2,2)", "Error(Num)"},
        {"=ACCRINTM(DATE(2008,4,1),DATE(2008,4,1),0.1)", "Error(Num)"},
        // A rate or par not above 0.
        {"=ACCRINTM(39539,39614,0,1000,3)", "Error(Num)"},
        {"=ACCRINTM(39539,39614,0.1,0,3)", "Error(Num)"},
        {"=ACCRINT(DATE(2008,3,1),DATE(2008,8,31),DATE(2008,5,1),0.1,-1,2,0)", "Error(Num)"},
        {"=ACCRINT(DATE(2008,3,1),DATE(2008,8,31),DATE(2008,5,1),0.1,1000,3.5,0)", "Error(Num)"},
        {"=INTRATE(39493,39493,1000000,1014420,2)", "Error(Num)"},
        // A discount must be positive; one of 1 or more gives a negative
        // price, a discount over the term beyond the investment a negative
        // amount.
        {"=PRICEDISC(DATE(2008,2,16),DATE(2008,3,1),0,100,2)", "Error(Num)"},
        {"=PRICEDISC(DATE(2008,1,1),DATE(2010,1,1),1,100,0)", "Float(-100.0)"},
        {"=RECEIVED(DATE(2008,2,16),DATE(2008,3,1),100,-0.01,2)", "Error(Num)"},
        {"=RECEIVED(DATE(2008,2,16),DATE(2008,3,1),100,0,2)", "Error(Num)"},
        {"=RECEIVED(DATE(2008,1,1),DATE(2010,1,1),100,1,0)", "Float(-100.0)"},
        // A negative rate or yield is refused.
        {"=PRICE(39493,DATE(2017,11,15),-0.01,0.065,100,2)", "Error(Num)"},
        {"=YIELD(39493,DATE(2017,11,15),-0.01,95,100,2)", "Error(Num)"},
        {"=DURATION(39493,DATE(2017,11,15),0.08,-0.01,2)", "Error(Num)"},
        {"=ACCRINT(DATE(2008,3,1),DATE(2008,8,31),DATE(2008,5,1),0,1000,2,0)", "Error(Num)"},
        {"=YIELDDISC(DATE(2008,2,16),DATE(2008,3,1),0,100,2)", "Error(Num)"},
        {"=DISC(39493,39493,97,100)", "Error(Num)"},
        {"=TBILLPRICE(39493,39493.5,0.09)", "Error(Num)"},
        // At most a year: to the same date of the next year.
        {"=TBILLPRICE(1,801,0.5)", "Error(Num)"},
        {"=TBILLEQ(DATE(2008,3,31),DATE(2009,4,1),0.0914)", "Error(Num)"},
        {"=TBILLYIELD(DATE(2008,3,31),DATE(2009,4,1),98)", "Error(Num)"},
        {"=TBILLPRICE(DATE(2008,3,31),DATE(2009,3,31),0.09)", "Float(90.875)"},
        // A price at or below 0 is #NUM!.
        {"=TBILLPRICE(DATE(2008,3,31),DATE(2009,3,31),1.2)", "Error(Num)"},
        {"=TBILLPRICE(DATE(2008,3,31),DATE(2008,9,30),2)", "Error(Num)"},
        {"=PRICE(1,2,3,4,5)", "Error(Value)"},
        {"=YIELD(1,2,3,4,5)", "Error(Value)"},
        {"=DURATION(1,2,3,4)", "Error(Value)"},
        {"=MDURATION(1,2,3,4)", "Error(Value)"},
        {"=ACCRINT(1,2,3,4,5)", "Error(Value)"},
        {"=ACCRINTM(1,2)", "Error(Value)"},
        {"=DISC(1,2,3)", "Error(Value)"},
        {"=INTRATE(1,2,3)", "Error(Value)"},
        {"=PRICEMAT(1,2,3,4)", "Error(Value)"},
        {"=TBILLEQ(1,2)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(FormulaFinance, OddPeriods) {
    const NearCase near[] = {
        // The common application's own examples: a short first period, and
        // an odd last period after the last interest date.
        {"=ODDFPRICE(DATE(2008,11,11),DATE(2021,3,1),DATE(2008,10,15),DATE(2009,3,1),0.0785,0.0625,100,2,1)",
         113.597717474079, 1e-12},
        {"=ODDFYIELD(DATE(2008,11,11),DATE(2021,3,1),DATE(2008,10,15),DATE(2009,3,1),0.0575,84.5,100,2,0)",
         0.0772455, 1e-7},
        {"=ODDFYIELD(DATE(2008,11,11),DATE(2021,3,1),DATE(2008,10,15),DATE(2009,3,1),0.0785,113.597717474079,100,2,"
         "1)",
         0.0625, 1e-12},
        {"=ODDLPRICE(DATE(2008,2,7),DATE(2008,6,15),DATE(2007,10,15),0.0375,0.0405,100,2,0)", 99.8782860147213, 1e-12},
        {"=ODDLYIELD(DATE(2008,4,20),DATE(2008,6,15),DATE(2007,12,24),0.0375,99.875,100,2,0)", 0.045192235629169,
         1e-12},
        // An odd first period that is a regular one prices as PRICE does.
        {"=ODDFPRICE(DATE(2030,3,15),DATE(2035,8,31),DATE(2030,2,28),DATE(2030,8,31),0.05,0.06,100,2,1)-"
         "PRICE(DATE(2030,3,15),DATE(2035,8,31),0.05,0.06,100,2,1)",
         0, 1e-12},
        // A long first period, from 13 February 2029 over the quasi-coupon
        // periods ending 28 February, 31 August 2029 and 28 February 2030:
        // the first coupon pays 15/181 + 1 + 1 periods' interest, 15/181 + 1
        // + 1/181 of it accrued by settlement on 1 September 2029.
        {"=ODDFPRICE(DATE(2029,9,1),DATE(2031,8,31),DATE(2029,2,13),DATE(2030,2,28),0.05,0.05,100,2,1)-"
         "(2.5*(2+15/181)/1.025^(180/181)+2.5/1.025^(1+180/181)+2.5/1.025^(2+180/181)+102.5/1.025^(3+180/181)-"
         "2.5*(1+16/181))",
         0, 1e-12},
        // An odd last period over three quasi-coupon periods (183, 183 and
        // 182 days, the last 61 of them used) under basis 1: each counts over
        // its own length.
        {"=ODDLPRICE(DATE(2008,2,7),DATE(2008,12,15),DATE(2007,10,15),0.0375,0.0405,100,2,1)-"
         "((100+1.875*(2+61/182))/(1+(68/183+1+61/182)*0.02025)-1.875*115/183)",
         0, 1e-12},
        // ODDFYIELD inverts ODDFPRICE under every basis (actual/365 here,
        // the days to the next coupon as its share of the year less the
        // days since the last), and past a yield of 1000%.
        {"=ODDFYIELD(DATE(2008,11,11),DATE(2021,3,1),DATE(2008,10,15),DATE(2009,3,1),0.0575,ODDFPRICE(DATE(2008,11,"
         "11),DATE(2021,3,1),DATE(2008,10,15),DATE(2009,3,1),0.0575,0.07,100,2,3),100,2,3)",
         0.07, 1e-9},
        {"=ODDFPRICE(DATE(2008,11,11),DATE(2021,3,1),DATE(2008,10,15),DATE(2009,3,1),0.0575,ODDFYIELD(DATE(2008,11,"
         "11),DATE(2021,3,1),DATE(2008,10,15),DATE(2009,3,1),0.0575,0.05,100,2,3),100,2,3)",
         0.05, 1e-12},
        // A long first period under actual/360 (the common application's
        // value): issue 15 January 2020, 46 days before the quasi-coupon date
        // 1 March 2020, settlement on that date; the first coupon, a year
        // later, pays 46/360 and one whole period, the days to it are its
        // 365 actual days over a period of 360.
        {"=ODDFPRICE(DATE(2020,3,1),DATE(2030,3,1),DATE(2020,1,15),DATE(2021,3,1),0.075,0.067,120,1,2)", 115.98854775,
         1e-8},
        {"=ODDFPRICE(DATE(2020,3,1),DATE(2030,3,1),DATE(2020,1,15),DATE(2021,3,1),0.075,0.067,120,1,2)-"
         "(7.5*(1+46/360)/1.067^(365/360)+7.5*(1-1.067^-9)/0.067/1.067^(365/360)+120/1.067^(9+365/360)-"
         "7.5*46/360)",
         0, 1e-12},
        {"=ODDFYIELD(DATE(2020,3,1),DATE(2030,3,1),DATE(2020,1,15),DATE(2021,3,1),0.075,115.98854775,120,1,2)", 0.067,
         1e-9},
        // Issue 10 July 2019, 235 days before 1 March 2020, then two whole
        // periods to the first coupon on 1 March 2022; settlement 1 May
        // 2021, after one whole period, 61 days after its quasi-coupon date
        // and 304 before the next.
        {"=ODDFPRICE(DATE(2021,5,1),DATE(2030,3,1),DATE(2019,7,10),DATE(2022,3,1),0.06,0.05,100,1,2)-"
         "(6*(2+235/360)/1.05^(304/360)+6*(1-1.05^-8)/0.05/1.05^(304/360)+100/1.05^(8+304/360)-"
         "6*(235/360+1+61/360))",
         0, 1e-12},
        // An odd last period of twenty quasi-coupon periods under actual/360
        // and actual/365: each counts over its own actual length, as under
        // actual/actual (the common application's value).
        {"=ODDLPRICE(DATE(2020,3,1),DATE(2030,3,1),DATE(2020,1,15),0.075,0.0589,120,2,2)", 122.36705839, 1e-8},
        {"=ODDLPRICE(DATE(2020,3,1),DATE(2030,3,1),DATE(2020,1,15),0.075,0.0589,120,2,3)-"
         "ODDLPRICE(DATE(2020,3,1),DATE(2030,3,1),DATE(2020,1,15),0.075,0.0589,120,2,1)",
         0, 1e-12},
        {"=ODDLYIELD(DATE(2020,3,1),DATE(2030,3,1),DATE(2020,1,15),0.075,122.36705839,120,2,3)", 0.0589, 1e-9},
        // Truncated dates, frequency and basis: 2.7 prices as 2.
        {"=ODDLPRICE(DATE(2008,2,7),DATE(2008,6,15),DATE(2007,10,15),0.0375,0.0405,100,2,2.7)-"
         "ODDLPRICE(DATE(2008,2,7),DATE(2008,6,15),DATE(2007,10,15),0.0375,0.0405,100,2,2)",
         0, 0},
        {"=ODDLPRICE(DATE(2008,2,7),DATE(2008,6,15),DATE(2007,10,15),0.0375,0.0405,100,2,4.5)-"
         "ODDLPRICE(DATE(2008,2,7),DATE(2008,6,15),DATE(2007,10,15),0.0375,0.0405,100,2,4)",
         0, 0},
        {"=ODDFPRICE(DATE(2008,11,11)+0.5,DATE(2021,3,1),DATE(2008,10,15)+0.5,DATE(2009,3,1),0.0785,0.0625,100,2.5,2.7)-"
         "ODDFPRICE(DATE(2008,11,11),DATE(2021,3,1),DATE(2008,10,15),DATE(2009,3,1),0.0785,0.0625,100,2,2)",
         0, 0},
    };
    check_near(std::begin(near), std::end(near));
    const Case cases[] = {
        // Dates and the basis are whole numbers: a fraction is truncated.
        {"=ODDFPRICE(DATE(2008,11,11),DATE(2021,3,1),DATE(2008,10,15),DATE(2009,3,1),0.0785,0.0625,100,2,2.7)",
         "Float(113.61832205644215)"},
        {"=ODDFYIELD(DATE(2008,11,11),DATE(2021,3,1),39736.5,DATE(2009,3,1),0.0785,84.5,100,2)",
         "Float(0.10076530248341409)"},
        {"=ODDFPRICE(DATE(2008,10,15),DATE(2021,3,1),DATE(2008,10,15),DATE(2009,3,1),0.0785,0.0625,100,2,1)",
         "Error(Num)"},
        {"=ODDFPRICE(DATE(2009,3,1),DATE(2021,3,1),DATE(2008,10,15),DATE(2009,3,1),0.0785,0.0625,100,2,1)",
         "Error(Num)"},
        {"=ODDFPRICE(DATE(2008,11,11),DATE(2021,3,1),DATE(2008,10,15),DATE(2009,3,1),-0.01,0.0625,100,2,1)",
         "Error(Num)"},
        // Settlement must come after the last interest date.
        {"=ODDLPRICE(DATE(2008,2,7),DATE(2008,6,15),DATE(2008,3,1),0.0375,0.0405,100,2,0)", "Error(Num)"},
        {"=ODDLPRICE(DATE(2008,3,1),DATE(2008,6,15),DATE(2008,3,1),0.0375,0.0405,100,2,0)", "Error(Num)"},
        {"=ODDLPRICE(DATE(2008,2,7),DATE(2008,6,15),DATE(2007,10,15),-0.01,0.0405,100,2,0)", "Error(Num)"},
        {"=ODDLPRICE(DATE(2008,2,7),DATE(2008,6,15),DATE(2007,10,15),0.0375,-0.01,100,2,0)", "Error(Num)"},
        {"=ODDLPRICE(DATE(2008,2,7),DATE(2008,6,15),DATE(2007,10,15),0.0375,0.0405,100,2,5)",
         "Error(Num)"},
        {"=ODDLPRICE(DATE(2008,2,7),DATE(2008,6,15),DATE(2007,10,15),0.0375,0.0405,100,2,4.5)",
         "Float(99.87828601472134)"},
        {"=ODDLYIELD(DATE(2008,2,7),DATE(2008,6,15),DATE(2007,10,15),0.0375,0,100,2)",
         "Error(Num)"},
        {"=ODDFPRICE(1,2,3,4,5,6,7)", "Error(Value)"},
        {"=ODDLYIELD(1,2,3,4,5,6)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(FormulaFinance, LongOddFirstPeriodsOverTheBases) {
    // Issue 10 November 2020 in the quasi-coupon period from 31 August 2020
    // to 28 February 2021 (month ends, as the first coupon on 28 February
    // 2022 puts them), then two whole periods to the first coupon, which
    // pays the issue's share and one coupon for each of them; settlement 20
    // May 2021 lies in the first, a whole period before the one that ends at
    // the first coupon; six coupons of 3 follow to 28 February 2025. Per
    // basis: the issue's days and its period's length, the days accrued since
    // 28 February 2021 and that period's length, and the days to 31 August
    // 2021 (30/360: the period less those accrued; actual days otherwise).
    struct LongFirst {
        int basis;
        double issue_days, issue_length, accrued, length, to_next;
    };
    const LongFirst table[] = {
        {0, 108, 180, 80, 180, 100}, {1, 110, 181, 81, 184, 103}, {2, 110, 180, 81, 180, 103},
        {3, 110, 182.5, 81, 182.5, 103}, {4, 108, 180, 82, 180, 98},
    };
    for (const LongFirst& b : table) {
        const std::string formula =
            "=ODDFPRICE(DATE(2021,5,20),DATE(2025,2,28),DATE(2020,11,10),DATE(2022,2,28),0.06,0.07,100,2," +
            std::to_string(b.basis) + ")";
        const double issue_share = b.issue_days / b.issue_length, offset = 1 + b.to_next / b.length;
        double price = 3 * (issue_share + 2) / std::pow(1.035, offset) - 3 * (issue_share + b.accrued / b.length);
        for (int k = 1; k <= 6; ++k) price += (k == 6 ? 103.0 : 3.0) / std::pow(1.035, offset + k);
        const NearCase c{formula.c_str(), price, 1e-12};
        check_near(&c, &c + 1);
    }
}

TEST(FormulaFinance, LongBondYieldsInvertTheirPrices) {
    // 100 semi-annual coupons: near the lower end of the search the price
    // overflows, and the search still brackets the yield.
    const NearCase near[] = {
        {"=YIELD(DATE(2020,1,15),DATE(2070,1,15),0.04,PRICE(DATE(2020,1,15),DATE(2070,1,15),0.04,0.05,100,2,0),"
         "100,2,0)",
         0.05, 1e-9},
        {"=ODDFYIELD(DATE(2020,1,15),DATE(2070,3,1),DATE(2019,12,1),DATE(2020,3,1),0.04,"
         "ODDFPRICE(DATE(2020,1,15),DATE(2070,3,1),DATE(2019,12,1),DATE(2020,3,1),0.04,0.05,100,2,0),100,2,0)",
         0.05, 1e-9},
        {"=YIELD(DATE(2020,1,15),DATE(2120,1,15),0.04,PRICE(DATE(2020,1,15),DATE(2120,1,15),0.04,0.001,100,4,0),"
         "100,4,0)",
         0.001, 1e-9},
    };
    check_near(std::begin(near), std::end(near));
}

TEST(FormulaFinance, AnnuitiesAndCashFlows) {
    // A: rates; B: flows -70000..26000; C: flows -120000..46000; D, E: the
    // five dated flows; F: positive flows only.
    const auto grid = cells({
        {"A1", F(0.09)}, {"A2", F(0.11)}, {"A3", F(0.1)}, {"A4", S("x")}, {"A5", B(true)},
        {"B1", I(-70000)}, {"B2", I(12000)}, {"B3", I(15000)}, {"B4", I(18000)}, {"B5", I(21000)}, {"B6", I(26000)},
        {"C1", I(-120000)}, {"C2", I(39000)}, {"C3", I(30000)}, {"C4", I(21000)}, {"C5", I(37000)}, {"C6", I(46000)},
        {"D1", I(-10000)}, {"D2", I(2750)}, {"D3", I(4250)}, {"D4", I(3250)}, {"D5", I(2750)},
        {"E1", I(39448)}, {"E2", I(39508)}, {"E3", I(39751)}, {"E4", I(39859)}, {"E5", I(39904)},
        {"F1", I(1)}, {"F2", I(2)},
        {"G3", S("text")},
    });
    const NearCase near[] = {
        {"=PV(0,10,-100)", 1000, 0},
        {"=FV(0,10,-100)", 1000, 0},
        {"=PMT(0,10,1000)", -100, 0},
        {"=PMT(0.01,36,10000)", -332.14309812851167, 1e-9},
        // Any payment type but 0 means payments at the start of each period.
        {"=PMT(0.01,10,1000,0,2)-PMT(0.01,10,1000,0,1)", 0, 0},
        {"=PMT(0.01,10,1000,0,-5)-PMT(0.01,10,1000,0,1)", 0, 0},
        {"=PV(0.01,10,-100,0,0.5)-PV(0.01,10,-100,0,1)", 0, 0},
        {"=FV(0.01,10,-100,0,-5)-FV(0.01,10,-100,0,1)", 0, 0},
        {"=NPER(0.01,-100,1000,0,2)-NPER(0.01,-100,1000,0,1)", 0, 0},
        {"=RATE(10,-110,1000,0,2)-RATE(10,-110,1000,0,1)", 0, 0},
        {"=IPMT(0.01,2,10,1000,0,2)-IPMT(0.01,2,10,1000,0,1)", 0, 0},
        {"=PPMT(0.01,2,10,1000,0,-5)-PPMT(0.01,2,10,1000,0,1)", 0, 0},
        // A rate too small to change 1 + rate still grows the balance.
        {"=PMT(1E-16,10,1000)", -100, 1e-12},
        {"=PV(1E-16,10,-100)", 1000, 1e-12},
        {"=FV(1E-16,10,-100)", 1000, 1e-12},
        {"=NPER(1E-16,-100,1000)", 10, 1e-12},
        {"=PV(0.01,36,-332.14309812851167)", 10000, 1e-8},
        {"=FV(0.01,12,-100,-1000,1)", 2407.7578344648646, 1e-9},
        {"=NPER(0.01,-100,-1000,10000,1)", 59.6738656742946, 1e-9},
        {"=RATE(48,-200,8000)", 0.0077014724882016085, 1e-12},
        {"=RATE(48,-200,8000,,,)", 0.0077014724882016085, 1e-12},
        {"=IPMT(0.1,1,3,1000,0,1)", 0, 0},
        {"=PPMT(0.1,1,3,1000,0,1)-PMT(0.1,3,1000,0,1)", 0, 0},
        {"=IPMT(0.1,2,3,1000)", -69.7885196374622, 1e-9},
        {"=CUMPRINC(0.01,36,1000,1,36,0)", -1000, 1e-9},
        {"=CUMPRINC(0.01,36,1000,1,36,1)", -1000, 1e-9},
        {"=CUMIPMT(0.01,36,1000,5,5,1)-IPMT(0.01,5,36,1000,0,1)", 0, 1e-12},
        {"=ISPMT(0.1,1,3,1000)", -66.66666666666667, 1e-9},
        // ISPMT takes any periods, fractions and signs (the common
        // application's value).
        {"=ISPMT(-10,-5,-9,-1)", -4.444444444444445, 1e-15},
        {"=ISPMT(0.1,4,3,1000)", 33.333333333333336, 1e-12},
        // IPMT and PPMT at a real period (the common application's values).
        {"=IPMT(0.1,3.3,30,8000)", -788.0799574407337, 1e-15, true},
        {"=PPMT(0.1,3.3,30,8000)", -60.554028580337786, 1e-14, true},
        {"=IPMT(0.1,1.5,3,1000)+PPMT(0.1,1.5,3,1000)-PMT(0.1,3,1000)", 0, 1e-12},
        // CUMPRINC and CUMIPMT to the last digit where the principal is tiny
        // beside the payment (the common application's values, exact).
        {"=CUMPRINC(0.7,36,8000,2,10,1)", -0.004756542342248708, 1e-12, true},
        {"=CUMIPMT(0.7,36,8000,2,10,1)", -29647.054216893564, 1e-15, true},
        {"=CUMPRINC(0.7,36,8000,1,10,0)", -0.008114437652951188, 1e-12, true},
        // The whole periods from start rounded up to end rounded down, nper
        // as given (the common application's value: periods 2 to 8).
        {"=CUMPRINC(0.01,36,8000,1.2,8.53,1)", -1339.6579298, 1e-7},
        {"=CUMIPMT(0.01,36,1000,4.5,5.9,1)-IPMT(0.01,5,36,1000,0,1)", 0, 1e-12},
        {"=CUMIPMT(0.01,36.5,1000,3,5,0)-IPMT(0.01,3,36.5,1000)-IPMT(0.01,4,36.5,1000)-IPMT(0.01,5,36.5,1000)", 0,
         1e-12},
        // The whole range of rates above -100%: the one root of
        // -20 + sum of 1/(1+r)^i, i = 1..5, that Newton's method from 0.1
        // misses (the common application's value).
        {"=IRR({-20,1,1,1,1,1})", -0.3352800891362341, 1e-12},
        {"=IRR({-20,1,1,1,1,1},-0.3)", -0.3352800891362341, 1e-12},
        {"=MIRR({-6,-4,-2},0.1,0.1)", -1, 0},
        {"=PDURATION(0.025,2000,2200)", 3.859866162622655, 1e-12},
        {"=RRI(96,10000,11000)", 0.0009933073762913303, 1e-15},
        {"=FVSCHEDULE(1,A1:A5)", 1.33089, 1e-12},
        {"=FVSCHEDULE(5,G1:G3)", 5, 0},
        {"=EFFECT(0.0525,4)", 0.05354266737075819, 1e-12},
        {"=NOMINAL(0.053543,4)", 0.052500319868356016, 1e-12},
        {"=NPV(0.1,-10000,3000,4200,6800)", 1188.4434123352216, 1e-9},
        {"=NPV(0.1,B1:B3,G3,TRUE)", -42449.286250939142, 1e-9},
        {"=XNPV(0.09,D1:D5,E1:E5)", 2086.647602031535, 1e-9},
        {"=IRR(B1:B6)", 0.086630948036531, 1e-12},
        {"=IRR(B1:B6,)", 0.086630948036531, 1e-12},
        {"=XIRR(D1:D5,E1:E5)", 0.3733625335188315, 1e-12},
        {"=XIRR(D1:D5,E1:E5,)", 0.3733625335188315, 1e-12},
        {"=MIRR(C1:C6,0.1,0.12)", 0.1260941303659051, 1e-12},
    };
    check_near(std::begin(near), std::end(near), grid);
    const Case cases[] = {
        {"=PMT(0.1,0,1000)", "Error(Num)"},
        {"=NPER(0,0,1000)", "Error(DivZero)"},
        {"=IPMT(0.1,1.5,3,NA())", "Error(NA)"},
        {"=IPMT(0.1,0,3,1000)", "Error(Num)"},
        {"=IPMT(0.1,0.99,3,1000)", "Error(Num)"},
        {"=PPMT(0.1,4.5,3.5,1000)", "Error(Num)"},
        // (1 + rate)^nper: in PMT and IPMT a rate below -100% is #NUM!; in
        // FV one of -100% to a negative power #DIV/0!; PMT and NPER refuse
        // -100%, and PV divides by the 0 it is there (the common
        // application's values).
        {"=FV(-1,-1,1)", "Error(DivZero)"},
        {"=PMT(-3,5,100)", "Error(Num)"},
        {"=PV(-1,1,1)", "Error(DivZero)"},
        {"=FV(-1,2,1)", "Float(-1.0)"},
        {"=IPMT(-2,1,3,1000)", "Error(Num)"},
        // As the common application documents: a rate or pv not above 0.
        {"=CUMIPMT(-0.01,36,1000,1,3,0)", "Error(Num)"},
        {"=CUMPRINC(0.01,36,-1000,1,3,0)", "Error(Num)"},
        {"=CUMPRINC(0.01,36,1000,4,3,0)", "Error(Num)"},
        {"=ISPMT(0.1,1,0,1000)", "Error(DivZero)"},
        {"=PPMT(0.1,4,3,1000)", "Error(Num)"},
        {"=CUMIPMT(0.01,36,1000,1,36,2)", "Error(Num)"},
        {"=CUMPRINC(0.01,36,1000,0,36,0)", "Error(Num)"},
        {"=CUMIPMT(0.01,36,1000,1,37,0)", "Error(Num)"},
        {"=PDURATION(0,1,2)", "Error(Num)"},
        {"=RRI(0,1,2)", "Error(Num)"},
        {"=FVSCHEDULE(1,-1)", "Float(0.0)"},
        {"=EFFECT(0.05,2.5)", "Float(0.05062499999999992)"},
        {"=NOMINAL(-1,4)", "Error(Num)"},
        {"=NPV(0.1,G3)", "Float(-0.0)"},
        {"=NPV(NA(),1)", "Error(NA)"},
        {"=XNPV(0.09,D1:D5,E1:E4)", "Error(Num)"},
        {"=XNPV(0.09,D1:D5,A1:A5)", "Error(Value)"},
        {"=XIRR(D1:D5,E1:E4)", "Error(Num)"},
        {"=IRR(F1:F2)", "Error(Num)"},
        {"=IRR(B1)", "Error(Num)"},
        {"=IRR(G1:G3,\"x\")", "Error(Value)"},
        {"=MIRR(B1,0.1,0.1)", "Error(Num)"},
        {"=MIRR(F1:F2,0.1,0.1)", "Error(DivZero)"},
        // An empty guess of RATE is the default 0.1, not 0.
        {"=RATE(48,-200,8000,,,)=RATE(48,-200,8000)", "Boolean(true)"},
        {"=PV(1,2)", "Error(Value)"},
        {"=RATE(1,2)", "Error(Value)"},
        {"=IPMT(1,2,3)", "Error(Value)"},
        {"=CUMPRINC(1,2,3,4,5)", "Error(Value)"},
        {"=NPV(1)", "Error(Value)"},
        {"=IRR()", "Error(Value)"},
        {"=XIRR(1)", "Error(Value)"},
        {"=MIRR(1,2)", "Error(Value)"},
        {"=FVSCHEDULE(1)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

TEST(FormulaFinance, AccruedInterestOverTheBases) {
    // Issue 1 December 2020 on a quasi-coupon date, first interest 1
    // December 2021 (p0, the date a period before it, 1 June 2021): two
    // whole periods before first_interest, a coupon of 25. Settlement 1
    // September 2021 is one whole period (one coupon under every basis) and
    // 92 actual days, 90 by 30/360, after p0, over the period from p0 (of 183
    // actual days); calc_method FALSE counts no coupon for the whole period
    // before p0.
    const NearCase near[] = {
        {"=ACCRINT(DATE(2020,12,1),DATE(2021,12,1),DATE(2021,9,1),0.05,1000,2,0,TRUE)", 37.5, 1e-12},
        {"=ACCRINT(DATE(2020,12,1),DATE(2021,12,1),DATE(2021,9,1),0.05,1000,2,1,TRUE)", 25 * (1 + 92.0 / 183), 1e-12},
        {"=ACCRINT(DATE(2020,12,1),DATE(2021,12,1),DATE(2021,9,1),0.05,1000,2,2,TRUE)", 37.7777777778, 1e-10},
        {"=ACCRINT(DATE(2020,12,1),DATE(2021,12,1),DATE(2021,9,1),0.05,1000,2,3,TRUE)", 37.6027397260, 1e-10},
        {"=ACCRINT(DATE(2020,12,1),DATE(2021,12,1),DATE(2021,9,1),0.05,1000,2,4,TRUE)", 37.5, 1e-12},
        {"=ACCRINT(DATE(2020,12,1),DATE(2021,12,1),DATE(2021,9,1),0.05,1000,2,0,FALSE)", 12.5, 1e-12},
        {"=ACCRINT(DATE(2020,12,1),DATE(2021,12,1),DATE(2021,9,1),0.05,1000,2,1,FALSE)", 25 * 92.0 / 183, 1e-12},
        {"=ACCRINT(DATE(2020,12,1),DATE(2021,12,1),DATE(2021,9,1),0.05,1000,2,2,FALSE)", 25 * 92.0 / 180, 1e-12},
        {"=ACCRINT(DATE(2020,12,1),DATE(2021,12,1),DATE(2021,9,1),0.05,1000,2,3,FALSE)", 25 * 92.0 / 182.5, 1e-12},
        {"=ACCRINT(DATE(2020,12,1),DATE(2021,12,1),DATE(2021,9,1),0.05,1000,2,4,FALSE)", 12.5, 1e-12},
        // Settlement before p0: its days back to p0 count negative, so FALSE
        // is negative (the common application's value); under basis 1 the
        // 92 days to 1 June 2021 over the 183 of the period from there.
        {"=ACCRINT(DATE(2020,12,1),DATE(2021,12,1),DATE(2021,3,1),0.075,100,2,0,FALSE)", -1.875, 1e-12},
        {"=ACCRINT(DATE(2020,12,1),DATE(2021,12,1),DATE(2021,3,1),0.075,100,2,0,TRUE)", 1.875, 1e-12},
        {"=ACCRINT(DATE(2020,12,1),DATE(2021,12,1),DATE(2021,3,1),0.075,100,2,1,FALSE)", 3.75 * -92.0 / 183,
         1e-12},
        // One period from issue to first_interest: under 30/360 FALSE is
        // TRUE wherever settlement lies (the common application's value).
        {"=ACCRINT(DATE(2020,1,1),DATE(2020,7,1),DATE(2021,1,1),0.025,5000,2,0,FALSE)", 125, 1e-12},
        // Three whole periods, from 1 June 2020: two coupons less.
        {"=ACCRINT(DATE(2020,6,1),DATE(2021,12,1),DATE(2021,9,1),0.05,1000,2,0,FALSE)", 12.5, 1e-12},
        {"=ACCRINT(DATE(2020,6,1),DATE(2021,12,1),DATE(2021,9,1),0.05,1000,2,3,TRUE)", 25 * (2 + 92.0 / 182.5),
         1e-12},
        // Issue inside a period: its part counts its days over the period,
        // with TRUE and FALSE alike; only the whole periods after it count
        // coupons with TRUE (one here, from 1 December 2020).
        {"=ACCRINT(DATE(2020,9,1),DATE(2021,12,1),DATE(2021,9,1),0.05,1000,2,0,FALSE)", 25 * (0.5 + 0.5), 1e-12},
        {"=ACCRINT(DATE(2020,9,1),DATE(2021,12,1),DATE(2021,9,1),0.05,1000,2,2,TRUE)", 25 * (91.0 / 180 + 1 + 92.0 / 180),
         1e-12},
        // The common application's values (par 5000, rate 2.5%, a coupon of
        // 62.5). Issue 26 December 2020, 157 days before the quasi-coupon
        // date 1 June 2021 of a period of 182; settlement 92 days before it,
        // over the 183 days from there to first_interest.
        {"=ACCRINT(DATE(2020,12,26),DATE(2021,12,1),DATE(2021,3,1),0.025,5000,2,1,TRUE)", 22.4940701375, 1e-10},
        {"=ACCRINT(DATE(2020,12,26),DATE(2021,12,1),DATE(2021,3,1),0.025,5000,2,1,TRUE)",
         62.5 * (157.0 / 182 - 92.0 / 183), 1e-12},
        // Settlement past first_interest with TRUE: a whole period, and the
        // 90 days since 1 December 2021 over the first period's 183.
        {"=ACCRINT(DATE(2021,6,1),DATE(2021,12,1),DATE(2022,3,1),0.025,5000,2,1,TRUE)", 93.2377049180, 1e-10},
        // With FALSE the 366 days from issue over the first period's 180.
        {"=ACCRINT(DATE(2020,1,1),DATE(2020,7,1),DATE(2021,1,1),0.025,5000,2,2,FALSE)", 127.0833333333, 1e-10},
        // Four coupons a year on month ends: p0 31 May 2008, settlement 29
        // days (30/360) before it, issue 90 days before it in the period
        // from 29 February: 61 of 90 days.
        {"=ACCRINT(DATE(2008,3,1),DATE(2008,8,31),DATE(2008,5,1),0.1,1000,4)", 16.9444444444, 1e-10},
        // First interest 30 September 2021, four coupons a year (p0 30 June,
        // 92 actual days before it), issue 20 July 2021 inside the first
        // period: the days from issue over that period either way, past
        // first_interest too (72 + 46 actual days, 70 + 45 by 30/360).
        {"=ACCRINT(DATE(2021,7,20),DATE(2021,9,30),DATE(2021,9,10),0.08,1000,4,0,TRUE)", 20 * 50.0 / 90, 1e-12},
        {"=ACCRINT(DATE(2021,7,20),DATE(2021,9,30),DATE(2021,11,15),0.08,1000,4,0,TRUE)", 20 * 115.0 / 90, 1e-12},
        {"=ACCRINT(DATE(2021,7,20),DATE(2021,9,30),DATE(2021,11,15),0.08,1000,4,1,TRUE)", 20 * 118.0 / 92, 1e-12},
        {"=ACCRINT(DATE(2021,7,20),DATE(2021,9,30),DATE(2021,11,15),0.08,1000,4,1,FALSE)", 20 * 118.0 / 92, 1e-12},
        // One coupon a year from 15 March 2022 (p0 15 March 2021), issue 10
        // January 2021, 64 days before p0: settlement 33 days before p0, or
        // 92 days after first_interest (a whole period with TRUE, 365 + 92
        // days with FALSE).
        {"=ACCRINT(DATE(2021,1,10),DATE(2022,3,15),DATE(2021,2,10),0.05,1000,1,3,FALSE)", 50 * 31.0 / 365, 1e-12},
        {"=ACCRINT(DATE(2021,1,10),DATE(2022,3,15),DATE(2022,6,15),0.05,1000,1,2,TRUE)",
         50 * (64.0 / 360 + 1 + 92.0 / 360), 1e-12},
        {"=ACCRINT(DATE(2021,1,10),DATE(2022,3,15),DATE(2022,6,15),0.05,1000,1,2,FALSE)",
         50 * (64.0 + 457) / 360, 1e-12},
    };
    check_near(std::begin(near), std::end(near));

    // Issue 15 November 2019, first interest on the month end 31 August
    // 2021, two coupons a year (a coupon of 30): the quasi-coupon dates are
    // month ends, 31 August 2019, 29 February 2020, 31 August 2020 and p0 28
    // February 2021. Issue lies in the period to 29 February 2020 (182
    // actual days; 106 of them, 104 by 30/360, after issue), then two whole
    // periods to p0; the period from p0 has 184 actual days. Settlement
    // before p0 (15 October 2020: 136 actual days, 135 by US and 133 by
    // European 30/360), after it (20 May 2021: 81, 80, 82) and past
    // first_interest (10 January 2022: 132 days after 31 August 2021, 130
    // by either 30/360; 316 after p0, 310 and 312), each in coupons with
    // TRUE and with FALSE.
    struct Accrual {
        int basis;
        const char* settlement;
        double if_true, if_false;
    };
    const Accrual table[] = {
        {0, "DATE(2020,10,15)", (104 + 360 - 135) / 180.0, (104 - 135) / 180.0},
        {0, "DATE(2021,5,20)", (104 + 360 + 80) / 180.0, (104 + 80) / 180.0},
        {0, "DATE(2022,1,10)", (104 + 540 + 130) / 180.0, (104 + 310) / 180.0},
        {1, "DATE(2020,10,15)", 106.0 / 182 + 2 - 136.0 / 184, 106.0 / 182 - 136.0 / 184},
        {1, "DATE(2021,5,20)", 106.0 / 182 + 2 + 81.0 / 184, 106.0 / 182 + 81.0 / 184},
        {1, "DATE(2022,1,10)", 106.0 / 182 + 3 + 132.0 / 184, 106.0 / 182 + 316.0 / 184},
        {2, "DATE(2020,10,15)", (106 + 360 - 136) / 180.0, (106 - 136) / 180.0},
        {2, "DATE(2021,5,20)", (106 + 360 + 81) / 180.0, (106 + 81) / 180.0},
        {2, "DATE(2022,1,10)", (106 + 540 + 132) / 180.0, (106 + 316) / 180.0},
        {3, "DATE(2020,10,15)", 2 + (106 - 136) / 182.5, (106 - 136) / 182.5},
        {3, "DATE(2021,5,20)", 2 + (106 + 81) / 182.5, (106 + 81) / 182.5},
        {3, "DATE(2022,1,10)", 3 + (106 + 132) / 182.5, (106 + 316) / 182.5},
        {4, "DATE(2020,10,15)", (104 + 360 - 133) / 180.0, (104 - 133) / 180.0},
        {4, "DATE(2021,5,20)", (104 + 360 + 82) / 180.0, (104 + 82) / 180.0},
        {4, "DATE(2022,1,10)", (104 + 540 + 130) / 180.0, (104 + 312) / 180.0},
    };
    std::vector<std::string> formulas;
    std::vector<double> coupons;
    for (const Accrual& a : table) {
        for (const bool from_issue : {true, false}) {
            formulas.push_back(std::string("=ACCRINT(DATE(2019,11,15),DATE(2021,8,31),") + a.settlement +
                               ",0.06,1000,2," + std::to_string(a.basis) + (from_issue ? ",TRUE)" : ",FALSE)"));
            coupons.push_back(from_issue ? a.if_true : a.if_false);
        }
    }
    std::vector<NearCase> rows;
    for (size_t i = 0; i < formulas.size(); ++i) rows.push_back({formulas[i].c_str(), 30 * coupons[i], 1e-12});
    check_near(rows.data(), rows.data() + rows.size());
}

TEST(FormulaFinance, RateAndFlowEdges) {
    // H1:H3 a flow, a blank cell and a flow; J1:J3 days 1 to 3. K1:K6 the
    // flows -20, 5, 5, blank, blank, 5 on L1:L6, 1 January, 1 February, 2
    // March and 4 April 2024, 5 May 2025 and 6 June 2026 (L7 blank). M1 TRUE.
    const auto grid = cells({{"H1", I(-20)}, {"H3", I(30)}, {"J1", I(1)}, {"J2", I(2)}, {"J3", I(3)},
                             {"K1", I(-20)}, {"K2", I(5)}, {"K3", I(5)}, {"K6", I(5)}, {"L1", I(45292)},
                             {"L2", I(45323)}, {"L3", I(45353)}, {"L4", I(45386)}, {"L5", I(45782)},
                             {"L6", I(46179)}, {"M1", B(true)}});
    const NearCase near[] = {
        // FV and PV take a rate below -100%: (1 + rate)^nper alternates in sign.
        {"=FV(-3,5,100)", -1100, 1e-12},
        {"=PV(-3,5,100)", 34.375, 1e-12},
        // IPMT computes with per up to nper + 1 (not included).
        {"=IPMT(0.1,3.9,3,8000)", -30.514857562468933, 1e-12, true},
        {"=FVSCHEDULE(1000,-1.5)", -500, 1e-12},
        // A future value of 0: all is lost.
        {"=RRI(2,3,)", -1, 0},
        // Dates are whole days.
        {"=XNPV(0.2,{-20,9,9,9,9,9},{23,23.67,123.69,400.992,500,500})", 19.2005254928, 1e-10},
        // XIRR counts a blank value as a flow of 0: the common application
        // gives -0.2371315099, its iteration stopping within 1e-8 of the
        // root; 30 two days after -20 is a rate of 1.5^182.5 - 1.
        {"=XIRR(K1:K6,L1:L6)", -0.2371315099, 1e-8},
        {"=XIRR(H1:H3,J1:J3)/(1.5^182.5-1)", 1, 1e-9},
    };
    check_near(std::begin(near), std::end(near), grid);
    const Case cases[] = {
        // A rate of exactly -100%.
        {"=PMT(-1,5,100)", "Error(Num)"},
        {"=NPER(-1,5,100)", "Error(Num)"},
        // PV divides by (1 + rate)^nper, 0 at -100% (0^0 is no number).
        {"=PV(-1,5,100)", "Error(DivZero)"},
        {"=PV(-1,20,300)", "Error(DivZero)"},
        {"=PV(-1,-2,10,100)", "Error(DivZero)"},
        {"=PV(-1,0,10,100)", "Error(Num)"},
        {"=IPMT(0.1,4,3,8000)", "Error(Num)"},
        // Rates above 0 only.
        {"=EFFECT(-0.5,2)", "Error(Num)"},
        {"=EFFECT(0,4)", "Error(Num)"},
        {"=NOMINAL(-0.5,2)", "Error(Num)"},
        {"=NOMINAL(0,4)", "Error(Num)"},
        {"=PDURATION(-0.2,100,200)", "Error(Num)"},
        {"=RRI(2,3,-1)", "Error(Num)"},
        // The payment type is exactly 0 or 1; there is a whole period from
        // start rounded up to end rounded down; a logical value from a cell
        // is #VALUE!, one typed in the call its number.
        {"=CUMIPMT(0.1,10,1000,1,2,-1)", "Error(Num)"},
        {"=CUMPRINC(0.1,10,1000,1,2,2)", "Error(Num)"},
        {"=CUMPRINC(0.1,10,1000,1,2,1.5)", "Error(Num)"},
        {"=CUMPRINC(0.1,10,1000,2.2,2.8,0)", "Error(Num)"},
        {"=CUMPRINC(0.1,10,1000,M1,2,0)", "Error(Value)"},
        {"=CUMIPMT(0.1,10,1000,1,2,M1)", "Error(Value)"},
        {"=CUMIPMT(0.1,10,1000,TRUE,2,TRUE)=CUMIPMT(0.1,10,1000,1,2,1)", "Boolean(true)"},
        // IRR from a guess at or below -100% is #VALUE!; no solver answers -1.
        {"=IRR({-10,5,6},-1)", "Error(Value)"},
        {"=IRR({-10,5,6},-2)", "Error(Value)"},
        {"=RATE(10,-1200,2000,0,1)", "Error(Num)"},
        {"=XIRR({-20,1,1,1,1,1},{1,2,3,4,5,6})", "Error(Num)"},
        // XNPV: a value that is no number is #NUM!; XIRR: a text or logical
        // value #VALUE! (a blank a flow of 0, above); an error among values
        // or dates is the answer.
        {"=XNPV(0.1,{-20,\"a\",30},{1,2,3})", "Error(Num)"},
        {"=XNPV(0.1,{-20,TRUE,30},{1,2,3})", "Error(Num)"},
        {"=XNPV(0.1,H1:H3,J1:J3)", "Error(Num)"},
        {"=XIRR({-20,\"a\",30},{1,2,3})", "Error(Value)"},
        {"=XIRR({-20,TRUE,30},{1,2,3})", "Error(Value)"},
        {"=XIRR(K5:K6,L6:L7)", "Error(Value)"},
        {"=XNPV(0.1,{-20,#DIV/0!,30},{1,2,3})", "Error(DivZero)"},
        {"=XIRR({-20,#DIV/0!,30},{1,2,3})", "Error(DivZero)"},
        {"=XIRR({-20,10,30},{1,#N/A,3})", "Error(NA)"},
        // A date that is no number stays #VALUE!; a negative date, lists of
        // different lengths and a negative rate are #NUM!.
        {"=XNPV(0.1,{-20,10,30},{1,\"a\",3})", "Error(Value)"},
        {"=XNPV(0.1,{-20,10,30},{1,-2,3})", "Error(Num)"},
        {"=XIRR({-20,10,30},{-1,2,3})", "Error(Num)"},
        {"=XNPV(0.1,{-20,10,30},{1,2})", "Error(Num)"},
        {"=XIRR({-20,10,30},{1,2})", "Error(Num)"},
        {"=XNPV(-0.3,{-20,10,30},{1,2,3})", "Error(Num)"},
        {"=XNPV(-0.4,{-20,10,30},{1,2,3})", "Error(Num)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}
