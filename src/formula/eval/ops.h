#pragma once
// Operation ids of the worksheet functions (generated once from the name
// table; edit by hand from now on). One id per implementation: names that
// share an implementation share its id, and the name table gives each name its
// id and selector. The enumerator is the implementation's name without any
// "func_" prefix in UpperCamel: func_beta_dist -> BetaDist, choose_elements ->
// ChooseElements, func_t_inv_2t -> TInv2t. The comment lists the names served.
#include <cstdint>

namespace formula::eval {

enum class Op : uint16_t {
    // Recognised but not supported: always #N/A, arguments not evaluated.
    Unsupported = 0,

    // answered by the dispatcher itself (core_functions.cpp, or the family named in dispatch.h)
    Averageifs,  // AVERAGEIFS
    Counta,  // COUNTA
    Dget,  // DGET
    ForecastEtsConfint,  // FORECAST.ETS.CONFINT
    ForecastEtsSeasonality,  // FORECAST.ETS.SEASONALITY
    ForecastEtsStat,  // FORECAST.ETS.STAT
    NegbinomDist,  // NEGBINOM.DIST NEGBINOMDIST
    NetworkdaysIntl,  // NETWORKDAYS.INTL
    Percentile,  // PERCENTILE PERCENTILE.INC
    Percentrank,  // PERCENTRANK PERCENTRANK.INC
    T,  // T

    // lambda
    Isomitted,  // ISOMITTED
    Lambda,  // LAMBDA
    Let,  // LET

    // higher-order
    Bycol,  // BYCOL
    Byrow,  // BYROW
    Makearray,  // MAKEARRAY
    Map,  // MAP
    Reduce,  // REDUCE
    Scan,  // SCAN

    // logical
    And,  // AND
    BooleanConstant,  // FALSE TRUE
    If,  // IF
    Iferror,  // IFERROR
    Ifna,  // IFNA
    Ifs,  // IFS
    Not,  // NOT
    Or,  // OR
    Switch,  // SWITCH
    Xor,  // XOR

    // information
    Cell,  // CELL
    ErrorType,  // ERROR.TYPE
    Info,  // INFO
    Isblank,  // ISBLANK
    Iserror,  // ISERR ISERROR
    Isformula,  // ISFORMULA
    Islogical,  // ISLOGICAL
    Isna,  // ISNA
    Isnontext,  // ISNONTEXT
    Isnumber,  // ISNUMBER
    Isref,  // ISREF
    Istext,  // ISTEXT
    N,  // N
    Na,  // NA
    Parity,  // ISEVEN ISODD
    Sheet,  // SHEET
    Sheets,  // SHEETS
    Single,  // SINGLE
    TypeFn,  // TYPE

    // math and statistics
    Abs,  // ABS
    Arabic,  // ARABIC
    Atan2,  // ATAN2
    Avedev,  // AVEDEV
    Average,  // AVERAGE
    Averagea,  // AVERAGEA
    Base,  // BASE
    Bessel,  // BESSELI BESSELJ
    BesselSecondKind,  // BESSELK BESSELY
    BetaDist,  // BETA.DIST BETADIST
    BetaInv,  // BETA.INV BETAINV
    BinomDist,  // BINOM.DIST BINOMDIST
    BinomDistRange,  // BINOM.DIST.RANGE
    BinomInv,  // BINOM.INV CRITBINOM
    Bitshift,  // BITLSHIFT BITRSHIFT
    Bitwise,  // BITAND BITOR BITXOR
    Ceiling,  // CEILING CEILING.MATH
    ChisqDist,  // CHIDIST CHISQ.DIST
    ChisqDistRt,  // CHISQ.DIST.RT
    ChisqInv,  // CHISQ.INV
    ChisqInvRt,  // CHIINV CHISQ.INV.RT
    Chitest,  // CHISQ.TEST CHITEST
    Combin,  // COMBIN
    Combina,  // COMBINA
    Complex,  // COMPLEX
    ConfidenceNorm,  // CONFIDENCE CONFIDENCE.NORM
    ConfidenceT,  // CONFIDENCE.T
    Convert,  // CONVERT
    Correl,  // CORREL PEARSON
    Count,  // COUNT
    Countblank,  // COUNTBLANK
    CovarianceP,  // COVARIANCE.P
    CovarianceS,  // COVAR COVARIANCE.S
    DecToRadix,  // DEC2BIN DEC2HEX DEC2OCT
    Decimal,  // DECIMAL
    Delta,  // DELTA
    Devsq,  // DEVSQ
    Erf,  // ERF ERF.PRECISE
    Erfc,  // ERFC ERFC.PRECISE
    EvenOdd,  // EVEN ODD
    Exp,  // EXP
    ExponDist,  // EXPON.DIST EXPONDIST
    ExtendedTrig,  // ACOSH ACOT ACOTH ASINH ATANH COSH COT COTH CSC CSCH SEC SECH SINH TANH
    FDist,  // F.DIST FDIST
    FDist2t,  // F.DIST.2T
    FDistRt,  // F.DIST.RT
    FInv,  // F.INV
    FInvRt,  // F.INV.RT FINV
    Fact,  // FACT
    Factdouble,  // FACTDOUBLE
    Fisher,  // FISHER
    Fisherinv,  // FISHERINV
    Floor,  // FLOOR FLOOR.MATH
    ForecastEts,  // FORECAST.ETS
    ForecastLinear,  // FORECAST FORECAST.LINEAR
    Frequency,  // FREQUENCY
    Ftest,  // F.TEST FTEST
    Gamma,  // GAMMA
    GammaDist,  // GAMMA.DIST GAMMADIST
    GammaInv,  // GAMMA.INV GAMMAINV
    Gammaln,  // GAMMALN GAMMALN.PRECISE
    Gauss,  // GAUSS
    Gcd,  // GCD
    Geomean,  // GEOMEAN
    Gestep,  // GESTEP
    Growth,  // GROWTH
    Harmean,  // HARMEAN
    HypgeomDist,  // HYPGEOM.DIST HYPGEOMDIST
    Imabs,  // IMABS
    Imacos,  // IMACOS
    Imacosh,  // IMACOSH
    Imacot,  // IMACOT
    Imaginary,  // IMAGINARY
    Imargument,  // IMARGUMENT
    Imasin,  // IMASIN
    Imasinh,  // IMASINH
    Imatan,  // IMATAN
    Imatanh,  // IMATANH
    Imconjugate,  // IMCONJUGATE
    Imcos,  // IMCOS
    Imcosh,  // IMCOSH
    Imcot,  // IMCOT
    Imcoth,  // IMCOTH
    Imcsc,  // IMCSC
    Imcsch,  // IMCSCH
    Imdiv,  // IMDIV
    Imexp,  // IMEXP
    Imln,  // IMLN
    Imlog10,  // IMLOG10
    Imlog2,  // IMLOG2
    Impower,  // IMPOWER
    Improduct,  // IMPRODUCT
    Imreal,  // IMREAL
    Imsec,  // IMSEC
    Imsech,  // IMSECH
    Imsin,  // IMSIN
    Imsinh,  // IMSINH
    Imsqrt,  // IMSQRT
    Imsub,  // IMSUB
    Imsum,  // IMSUM
    Imtan,  // IMTAN
    Imtanh,  // IMTANH
    Int,  // INT
    Intercept,  // INTERCEPT
    Kurt,  // KURT
    Large,  // LARGE
    Lcm,  // LCM
    Linest,  // LINEST
    Ln,  // LN
    Log,  // LOG
    Log10,  // LOG10
    Logest,  // LOGEST
    LognormDist,  // LOGNORM.DIST LOGNORMDIST
    LognormInv,  // LOGINV LOGNORM.INV
    Max,  // MAX
    Maxa,  // MAXA
    Mdeterm,  // MDETERM
    Median,  // MEDIAN
    Min,  // MIN
    Mina,  // MINA
    Minverse,  // MINVERSE
    Mmult,  // MMULT
    Mod,  // MOD
    ModeMult,  // MODE MODE.MULT MODE.SNGL
    Mround,  // MROUND
    Multinomial,  // MULTINOMIAL
    Munit,  // MUNIT
    NormDist,  // NORM.DIST NORMDIST
    NormInv,  // NORM.INV NORMINV
    NormSDist,  // NORM.S.DIST NORMSDIST
    NormSInv,  // NORM.S.INV NORMSINV
    PairedSum,  // SUMX2MY2 SUMX2PY2 SUMXMY2
    PercentileExc,  // PERCENTILE.EXC
    Percentof,  // PERCENTOF
    PercentrankExc,  // PERCENTRANK.EXC
    Permut,  // PERMUT
    Permutationa,  // PERMUTATIONA
    Phi,  // PHI
    Pi,  // PI
    PoissonDist,  // POISSON POISSON.DIST
    Power,  // POWER
    PreciseRound,  // CEILING.PRECISE ECMA.CEILING FLOOR.PRECISE ISO.CEILING ISO.FLOOR
    Prob,  // PROB
    Product,  // PRODUCT
    Quartile,  // QUARTILE QUARTILE.EXC QUARTILE.INC
    Quotient,  // QUOTIENT
    RadixToDec,  // BIN2DEC HEX2DEC OCT2DEC
    RadixToRadix,  // BIN2HEX BIN2OCT HEX2BIN HEX2OCT OCT2BIN OCT2HEX
    Rand,  // RAND
    Randarray,  // RANDARRAY
    Randbetween,  // RANDBETWEEN
    Rank,  // RANK RANK.EQ
    RankAvg,  // RANK.AVG
    Roman,  // ROMAN
    Round,  // ROUND
    Rounddown,  // ROUNDDOWN
    Roundup,  // ROUNDUP
    Rsq,  // RSQ
    Seriessum,  // SERIESSUM
    Sign,  // SIGN
    Skew,  // SKEW
    SkewP,  // SKEW.P
    Slope,  // SLOPE
    Small,  // SMALL
    Sqrt,  // SQRT
    Sqrtpi,  // SQRTPI
    Standardize,  // STANDARDIZE
    StdevA,  // STDEVA
    StdevP,  // STDEV.P STDEVP
    StdevPa,  // STDEVPA
    StdevS,  // STDEV STDEV.S
    Steyx,  // STEYX
    Sum,  // SUM
    Sumproduct,  // SUMPRODUCT
    Sumsq,  // SUMSQ
    TDist,  // T.DIST
    TDist2t,  // T.DIST.2T
    TDistRt,  // T.DIST.RT
    TInv,  // T.INV
    TInv2t,  // T.INV.2T TINV
    TdistLegacy,  // TDIST
    Trend,  // TREND
    Trig1,  // ACOS ASIN ATAN COS DEGREES RADIANS SIN TAN
    Trimmean,  // TRIMMEAN
    Trunc,  // TRUNC
    Ttest,  // T.TEST TTEST
    VarA,  // VARA
    VarP,  // VAR.P VARP
    VarPa,  // VARPA
    VarS,  // VAR VAR.S
    WeibullDist,  // WEIBULL WEIBULL.DIST
    ZTest,  // Z.TEST ZTEST

    // lookup and array
    Address,  // ADDRESS
    Aggregate,  // AGGREGATE
    Areas,  // AREAS
    Averageif,  // AVERAGEIF
    Choose,  // CHOOSE
    ChooseElements,  // CHOOSECOLS CHOOSEROWS
    Column,  // COLUMN
    Columns,  // COLUMNS
    Countif,  // COUNTIF
    Countifs,  // COUNTIFS
    Daverage,  // DAVERAGE
    Dcount,  // DCOUNT
    Dcounta,  // DCOUNTA
    Dmax,  // DMAX
    Dmin,  // DMIN
    Dproduct,  // DPRODUCT
    Drop,  // DROP
    Dstdev,  // DSTDEV
    Dstdevp,  // DSTDEVP
    Dsum,  // DSUM
    Dvar,  // DVAR
    Dvarp,  // DVARP
    Expand,  // EXPAND
    Filter,  // FILTER
    Formulatext,  // FORMULATEXT
    Getpivotdata,  // GETPIVOTDATA
    Groupby,  // GROUPBY
    Hlookup,  // HLOOKUP
    Hstack,  // HSTACK
    Hyperlink,  // HYPERLINK
    Index,  // INDEX
    Indirect,  // INDIRECT
    Lookup,  // LOOKUP
    MatchFn,  // MATCH
    Maxifs,  // MAXIFS
    Minifs,  // MINIFS
    Offset,  // OFFSET
    Pivotby,  // PIVOTBY
    Row,  // ROW
    Rows,  // ROWS
    Sequence,  // SEQUENCE
    Sort,  // SORT
    Sortby,  // SORTBY
    Subtotal,  // SUBTOTAL
    Sumif,  // SUMIF
    Sumifs,  // SUMIFS
    Take,  // TAKE
    Tocol,  // TOCOL
    Torow,  // TOROW
    Transpose,  // TRANSPOSE
    Trimrange,  // TRIMRANGE
    Unique,  // UNIQUE
    Vlookup,  // VLOOKUP
    Vstack,  // VSTACK
    Wrapcols,  // WRAPCOLS
    Wraprows,  // WRAPROWS
    Xlookup,  // XLOOKUP
    Xmatch,  // XMATCH

    // text, date and finance
    Accrint,  // ACCRINT
    Accrintm,  // ACCRINTM
    Amordegrc,  // AMORDEGRC
    Amorlinc,  // AMORLINC
    Arraytotext,  // ARRAYTOTEXT
    Asc,  // ASC
    Bahttext,  // BAHTTEXT
    Char,  // CHAR
    Clean,  // CLEAN
    Code,  // CODE
    Concatenate,  // CONCAT CONCATENATE
    Coupdaybs,  // COUPDAYBS
    Coupdays,  // COUPDAYS
    Coupdaysnc,  // COUPDAYSNC
    Coupncd,  // COUPNCD
    Coupnum,  // COUPNUM
    Couppcd,  // COUPPCD
    CumulativeInterestOrPrincipal,  // CUMIPMT CUMPRINC
    Date,  // DATE
    Datedif,  // DATEDIF
    Datevalue,  // DATEVALUE
    Day,  // DAY
    Days,  // DAYS
    Days360,  // DAYS360
    Db,  // DB
    Ddb,  // DDB
    Detectlanguage,  // DETECTLANGUAGE
    Disc,  // DISC
    Dollar,  // DOLLAR
    Dollarde,  // DOLLARDE
    Dollarfr,  // DOLLARFR
    Duration,  // DURATION MDURATION
    Edate,  // EDATE
    Effect,  // EFFECT
    Encodeurl,  // ENCODEURL
    Eomonth,  // EOMONTH
    Euroconvert,  // EUROCONVERT
    Exact,  // EXACT
    Filterxml,  // FILTERXML
    Find,  // FIND
    Findb,  // FINDB
    Fixed,  // FIXED
    Fv,  // FV
    Fvschedule,  // FVSCHEDULE
    Hour,  // HOUR
    Intrate,  // INTRATE
    Ipmt,  // IPMT
    Irr,  // IRR
    Isoweeknum,  // ISOWEEKNUM
    Ispmt,  // ISPMT
    Jis,  // DBCS JIS
    Left,  // LEFT
    Leftb,  // LEFTB
    Len,  // LEN
    Lenb,  // LENB
    Lower,  // LOWER
    Mid,  // MID
    Midb,  // MIDB
    Minute,  // MINUTE
    Mirr,  // MIRR
    Month,  // MONTH
    Networkdays,  // NETWORKDAYS
    Nominal,  // NOMINAL
    Now,  // NOW
    Nper,  // NPER
    Npv,  // NPV
    Numbervalue,  // NUMBERVALUE
    Oddfprice,  // ODDFPRICE
    Oddfyield,  // ODDFYIELD
    Oddlprice,  // ODDLPRICE
    Oddlyield,  // ODDLYIELD
    Pduration,  // PDURATION
    Phonetic,  // PHONETIC
    Pmt,  // PMT
    Ppmt,  // PPMT
    Price,  // PRICE
    Pricedisc,  // PRICEDISC
    Pricemat,  // PRICEMAT
    Proper,  // PROPER
    Pv,  // PV
    Rate,  // RATE
    Received,  // RECEIVED
    Regexextract,  // REGEXEXTRACT
    Regexreplace,  // REGEXREPLACE
    Regextest,  // REGEXTEST
    Replace,  // REPLACE
    Replaceb,  // REPLACEB
    Rept,  // REPT
    Right,  // RIGHT
    Rightb,  // RIGHTB
    Rri,  // RRI
    Search,  // SEARCH
    Searchb,  // SEARCHB
    Second,  // SECOND
    Sln,  // SLN
    Substitute,  // SUBSTITUTE
    Syd,  // SYD
    Tbilleq,  // TBILLEQ
    Tbillprice,  // TBILLPRICE
    Tbillyield,  // TBILLYIELD
    Text,  // TEXT
    TextBeforeAfter,  // TEXTAFTER TEXTBEFORE
    Textjoin,  // TEXTJOIN
    Textsplit,  // TEXTSPLIT
    TimeFn,  // TIME
    Timevalue,  // TIMEVALUE
    Today,  // TODAY
    Translate,  // TRANSLATE
    Trim,  // TRIM
    Unichar,  // UNICHAR
    Unicode,  // UNICODE
    Upper,  // UPPER
    Value,  // VALUE
    Valuetotext,  // VALUETOTEXT
    Vdb,  // VDB
    Weekday,  // WEEKDAY
    Weeknum,  // WEEKNUM
    Workday,  // WORKDAY
    WorkdayIntl,  // WORKDAY.INTL
    Xirr,  // XIRR
    Xnpv,  // XNPV
    Year,  // YEAR
    Yearfrac,  // YEARFRAC
    Yield,  // YIELD
    Yielddisc,  // YIELDDISC
    Yieldmat,  // YIELDMAT

    // The spilled-range operator ("A1#"), stored in files as a call of
    // ANCHORARRAY; not one of the worksheet functions of the name table.
    Anchorarray,

    NumberOfOps  // not an operation: the number of ids
};

// Selector codes carried in Selector::a.
enum class Trig1Fn : int32_t { Cos = 0, Sin = 1, Tan = 2, Acos = 3, Asin = 4, Atan = 5, Degrees = 6, Radians = 7 };
enum class PairedTerm : int32_t { X2MinusY2 = 0, X2PlusY2 = 1, XMinusYSquared = 2 };

}  // namespace formula::eval
