// The data of the C library's exp and log (glibc 2.28 and later, the table-driven versions that
// came from Arm's optimized-routines), read from the installed libm: the constants and tables of
// both algorithms, as the library itself uses them. Nothing here is derived or rounded again; the
// check at first use (vmath/lanes.cpp) compares whole results with the library's own calls, so a C
// library with other data simply keeps the scalar calls.
//
// Plain values only: the per-instruction-set units include this header.
#pragma once

#include <cstdint>

namespace mvmix::vmath {

// ---- exp -----------------------------------------------------------------------------------------
// exp(x) = 2^(k/128) exp(r), x = k ln2/128 + r, |r| <= ln2/256; 2^(k/128) ~= scale (1 + tail) with
// scale's bits those of the table's entry k % 128 plus k << 45.
inline constexpr double kExpInvLn2N = 0x1.71547652b82fep+7;      // 128 / ln 2
// Adding this to x * kExpInvLn2N moves the sum into [2^52, 2^53), where neighbouring doubles
// differ by 1, so the addition itself rounds to the nearest integer; the half in 1.5 * 2^52 keeps
// a negative k in the same range. The low bits of the sum then hold k in two's complement, and
// subtracting the constant again gives k as a double. For x = 1 the product is about 184.66, so k
// = 185: table entry 57 and one doubling. Arithmetic that cancels the addition against the
// subtraction would lose the rounding.
inline constexpr double kExpShift = 0x1.8p52;                    // rounds k to an integer in the low bits
// The low 17 bits of this significand are zero, so its product with k is exact as long as |k| <=
// 2^17, which covers each x whose exponential is a finite normal double. The sign is already
// turned, so r comes from additions: x + k * high first, then k * low. For x = 1 and k = 185 that
// gives r of about -0.001814, inside the bound of about 0.002708. A high part with more
// significant bits would make the product round, and that error would go straight into r.
inline constexpr double kExpNegLn2HiN = -0x1.62e42fefa0000p-8;   // -(ln 2 / 128), high part
// Has to be added after the high product, once x and k * high have cancelled down to a small
// number. Folding the two parts into one double beforehand would round this one away. It is about
// -1.29e-14, so for k = 185 it moves r by about -2.4e-12, which is thousands of times the spacing
// of doubles near 1 and would be plainly visible in the result.
inline constexpr double kExpNegLn2LoN = -0x1.cf79abc9e3b3ap-47;  // and the rest
// Coefficient of r^2 in exp(r) - 1; the three below go with r^3, r^4 and r^5. The constant term
// and the coefficient of r are exactly 1 and so have no entry. The value lies just under 1/2
// because the polynomial is fitted to the short interval of r instead of being cut from the Taylor
// series. Putting the rounder 0.5 here, or grouping the terms differently, can change last bits,
// and results are meant to agree with the library's bit for bit.
inline constexpr double kExpC2 = 0x1.ffffffffffdbdp-2;
// Goes with r^3 and is close to 1/6. At the end of the interval, |r| of about 0.0027, the term is
// about 3.3e-9, so it matters in double precision although r is small. Its sign follows r, unlike
// the even terms, which are positive on both sides of 0.
inline constexpr double kExpC3 = 0x1.555555555543cp-3;
// Goes with r^4 and is close to 1/24; the term reaches about 2.2e-12 at the end of the interval.
// It differs from 1/24 already in the seventh or so significant digit, which is harmless only
// together with its neighbours: the four coefficients are one fit and cannot be exchanged singly.
inline constexpr double kExpC4 = 0x1.55555cf172b91p-5;
// Goes with r^5, close to 1/120, and ends the polynomial. At the largest |r| this term is about
// 1.2e-15, a few units in the last place of a result near 1, while a term in r^6 would be about
// 5.5e-19 and could be left out. That balance rests on the 128 steps of the table: with half as
// many, r could be twice as large and the omitted term 64 times as large, so the degree and the
// table size belong together.
inline constexpr double kExpC5 = 0x1.1111167a4d017p-7;

// ---- log -----------------------------------------------------------------------------------------
// Away from 1: x = 2^k z, z in [0x1.6p-1, 0x1.6p0) (OFF below), split into 128 intervals by the top
// mantissa bits; log(x) = k ln2 + log(c) + log1p(z/c - 1) with c near the interval's centre
// (1/c and log(c) in kLogTable, and c as a sum of two parts in kLogTable2 for the evaluation of
// z/c - 1 without a fused multiply-add). Near 1 (LO <= x < HI) a polynomial in x - 1.
inline constexpr double kLogLn2Hi = 0x1.62e42fefa3800p-1;
// Added, not subtracted: this pair keeps its natural sign, unlike the one for exp. The high part
// ends in 11 zero bits, so k * high is exact for the exponents a double can have, at most 11 bits
// of k, and this product carries what is left of k ln2. For x = 10, z = 1.25 and k = 3, so the low
// product is about 1.65e-13, some 370 times the spacing of doubles near log(10); without it the
// result would be wrong in its last three digits or so.
inline constexpr double kLogLn2Lo = 0x1.ef35793c76730p-45;
// Entry i multiplies r^(i+2) in log1p(r), r = z/c - 1, so the values lie near -1/2, 1/3, -1/4, 1/5
// and -1/6; the linear coefficient is 1 and is not stored. Five are enough because c sits near the
// middle of a narrow interval: r stays within about 1/256, where r^6/6 is about 6e-16 and the next
// term, r^7/7, about 2e-18. They do not suit the wider range around 1, which has its own set
// below.
inline constexpr double kLogA[5] = {-0x1.0000000000001p-1, 0x1.555555551305bp-2, -0x1.fffffffeb4590p-3,
                                    0x1.999b324f10111p-3, -0x1.55575e506c89fp-3};
// Entry i multiplies r^(i+2) with r = x - 1, from near -1/2 down to near -1/12 for r^12. More
// terms are needed than above because |r| reaches about 0.065 instead of 1/256. The table route
// would do badly here: at x = 1 it would add log(c), about 0.0039, to a correction of nearly the
// same size and opposite sign, and the rounding left over would be large beside a logarithm close
// to 0. The polynomial has r as a factor, so it keeps its relative accuracy.
inline constexpr double kLogB[11] = {-0x1.0000000000000p-1, 0x1.5555555555577p-2,  -0x1.ffffffffffdcbp-3,
                                     0x1.999999995dd0cp-3,  -0x1.55555556745a7p-3, 0x1.24924a344de30p-3,
                                     -0x1.fffffa4423d65p-4, 0x1.c7184282ad6cap-4,  -0x1.999eb43b068ffp-4,
                                     0x1.78182f7afd085p-4,  -0x1.5521375d145cdp-4};
// The bit pattern of 0x1.6p-1, or 0.6875. With tmp = bits of x minus this, a signed shift of tmp
// by 52 gives k, and the seven bits below give the interval. For x = 3, tmp is 0x0022000000000000:
// k = 2, interval 16, z = 0.75, and pair 16 of kLogTable2 has c near 0.752. For x = 0.5, tmp is
// negative and k = -1, z = 1, so an unsigned shift would give a wrong k. This holds for positive
// normal x; a subnormal has to be scaled up first.
inline constexpr std::uint64_t kLogOff = 0x3fe6000000000000ull;
// Belongs to the polynomial's range: x = 0.9375 gives r = -0.0625 and a logarithm of about
// -0.0645. Throughout the range x - 1 is exact, since x is within a factor of 2 of 1, so the
// polynomial starts from an r without rounding error. The bound also decides bits, not only
// accuracy: the two routes may round differently, so moving it would send some x down the other
// route and could break equality with the library. A NaN fails the range test.
inline constexpr double kLogNearLo = 0x1.ep-1;    // 1 - 2^-4
// Does not itself belong to the range; it is about 1.0647, and the logarithm there is about
// 0.0627, roughly the size at the lower end. So 1.0625 takes the polynomial with r = 0.0625, while
// 1.07 takes the tables with k = 0 and pair 88, whose c is about 1.0664. At x = 1, well inside, r
// is 0 and each term vanishes, so the logarithm comes out as 0.
inline constexpr double kLogNearHi = 0x1.109p+0;  // 1 + 0x1.09p-4
// With w = r * 2^27, the head is (r + w) - w and the rest is r minus the head. The head is short
// enough for its square to be exact in a double, so the leading term -r^2/2 can be formed with its
// rounding error kept apart and added back later. For r = 2^-4 + 2^-40, w is just over 2^23, where
// doubles are 2^-29 apart, so the sum drops 2^-40: the head is 2^-4 and the rest 2^-40. The order
// of the operations must stand, since simplifying (r + w) - w to r would leave nothing split.
inline constexpr double kLogSplit = 0x1p27;       // splits x - 1 into a 26-bit head and the rest

// The table of 2^(i/128), by pairs: the bits of the tail, then the bits of the scale less i << 45.
alignas(64) inline constexpr std::uint64_t kExpTable[256] = {
    0x0000000000000000ull, 0x3ff0000000000000ull, 0x3c9b3b4f1a88bf6eull, 0x3feff63da9fb3335ull,
    0xbc7160139cd8dc5dull, 0x3fefec9a3e778061ull, 0xbc905e7a108766d1ull, 0x3fefe315e86e7f85ull,
    0x3c8cd2523567f613ull, 0x3fefd9b0d3158574ull, 0xbc8bce8023f98efaull, 0x3fefd06b29ddf6deull,
    0x3c60f74e61e6c861ull, 0x3fefc74518759bc8ull, 0x3c90a3e45b33d399ull, 0x3fefbe3ecac6f383ull,
    0x3c979aa65d837b6dull, 0x3fefb5586cf9890full, 0x3c8eb51a92fdeffcull, 0x3fefac922b7247f7ull,
    0x3c3ebe3d702f9cd1ull, 0x3fefa3ec32d3d1a2ull, 0xbc6a033489906e0bull, 0x3fef9b66affed31bull,
    0xbc9556522a2fbd0eull, 0x3fef9301d0125b51ull, 0xbc5080ef8c4eea55ull, 0x3fef8abdc06c31ccull,
    0xbc91c923b9d5f416ull, 0x3fef829aaea92de0ull, 0x3c80d3e3e95c55afull, 0x3fef7a98c8a58e51ull,
    0xbc801b15eaa59348ull, 0x3fef72b83c7d517bull, 0xbc8f1ff055de323dull, 0x3fef6af9388c8deaull,
    0x3c8b898c3f1353bfull, 0x3fef635beb6fcb75ull, 0xbc96d99c7611eb26ull, 0x3fef5be084045cd4ull,
    0x3c9aecf73e3a2f60ull, 0x3fef54873168b9aaull, 0xbc8fe782cb86389dull, 0x3fef4d5022fcd91dull,
    0x3c8a6f4144a6c38dull, 0x3fef463b88628cd6ull, 0x3c807a05b0e4047dull, 0x3fef3f49917ddc96ull,
    0x3c968efde3a8a894ull, 0x3fef387a6e756238ull, 0x3c875e18f274487dull, 0x3fef31ce4fb2a63full,
    0x3c80472b981fe7f2ull, 0x3fef2b4565e27cddull, 0xbc96b87b3f71085eull, 0x3fef24dfe1f56381ull,
    0x3c82f7e16d09ab31ull, 0x3fef1e9df51fdee1ull, 0xbc3d219b1a6fbffaull, 0x3fef187fd0dad990ull,
    0x3c8b3782720c0ab4ull, 0x3fef1285a6e4030bull, 0x3c6e149289cecb8full, 0x3fef0cafa93e2f56ull,
    0x3c834d754db0abb6ull, 0x3fef06fe0a31b715ull, 0x3c864201e2ac744cull, 0x3fef0170fc4cd831ull,
    0x3c8fdd395dd3f84aull, 0x3feefc08b26416ffull, 0xbc86a3803b8e5b04ull, 0x3feef6c55f929ff1ull,
    0xbc924aedcc4b5068ull, 0x3feef1a7373aa9cbull, 0xbc9907f81b512d8eull, 0x3feeecae6d05d866ull,
    0xbc71d1e83e9436d2ull, 0x3feee7db34e59ff7ull, 0xbc991919b3ce1b15ull, 0x3feee32dc313a8e5ull,
    0x3c859f48a72a4c6dull, 0x3feedea64c123422ull, 0xbc9312607a28698aull, 0x3feeda4504ac801cull,
    0xbc58a78f4817895bull, 0x3feed60a21f72e2aull, 0xbc7c2c9b67499a1bull, 0x3feed1f5d950a897ull,
    0x3c4363ed60c2ac11ull, 0x3feece086061892dull, 0x3c9666093b0664efull, 0x3feeca41ed1d0057ull,
    0x3c6ecce1daa10379ull, 0x3feec6a2b5c13cd0ull, 0x3c93ff8e3f0f1230ull, 0x3feec32af0d7d3deull,
    0x3c7690cebb7aafb0ull, 0x3feebfdad5362a27ull, 0x3c931dbdeb54e077ull, 0x3feebcb299fddd0dull,
    0xbc8f94340071a38eull, 0x3feeb9b2769d2ca7ull, 0xbc87deccdc93a349ull, 0x3feeb6daa2cf6642ull,
    0xbc78dec6bd0f385full, 0x3feeb42b569d4f82ull, 0xbc861246ec7b5cf6ull, 0x3feeb1a4ca5d920full,
    0x3c93350518fdd78eull, 0x3feeaf4736b527daull, 0x3c7b98b72f8a9b05ull, 0x3feead12d497c7fdull,
    0x3c9063e1e21c5409ull, 0x3feeab07dd485429ull, 0x3c34c7855019c6eaull, 0x3feea9268a5946b7ull,
    0x3c9432e62b64c035ull, 0x3feea76f15ad2148ull, 0xbc8ce44a6199769full, 0x3feea5e1b976dc09ull,
    0xbc8c33c53bef4da8ull, 0x3feea47eb03a5585ull, 0xbc845378892be9aeull, 0x3feea34634ccc320ull,
    0xbc93cedd78565858ull, 0x3feea23882552225ull, 0x3c5710aa807e1964ull, 0x3feea155d44ca973ull,
    0xbc93b3efbf5e2228ull, 0x3feea09e667f3bcdull, 0xbc6a12ad8734b982ull, 0x3feea012750bdabfull,
    0xbc6367efb86da9eeull, 0x3fee9fb23c651a2full, 0xbc80dc3d54e08851ull, 0x3fee9f7df9519484ull,
    0xbc781f647e5a3ecfull, 0x3fee9f75e8ec5f74ull, 0xbc86ee4ac08b7db0ull, 0x3fee9f9a48a58174ull,
    0xbc8619321e55e68aull, 0x3fee9feb564267c9ull, 0x3c909ccb5e09d4d3ull, 0x3feea0694fde5d3full,
    0xbc7b32dcb94da51dull, 0x3feea11473eb0187ull, 0x3c94ecfd5467c06bull, 0x3feea1ed0130c132ull,
    0x3c65ebe1abd66c55ull, 0x3feea2f336cf4e62ull, 0xbc88a1c52fb3cf42ull, 0x3feea427543e1a12ull,
    0xbc9369b6f13b3734ull, 0x3feea589994cce13ull, 0xbc805e843a19ff1eull, 0x3feea71a4623c7adull,
    0xbc94d450d872576eull, 0x3feea8d99b4492edull, 0x3c90ad675b0e8a00ull, 0x3feeaac7d98a6699ull,
    0x3c8db72fc1f0eab4ull, 0x3feeace5422aa0dbull, 0xbc65b6609cc5e7ffull, 0x3feeaf3216b5448cull,
    0x3c7bf68359f35f44ull, 0x3feeb1ae99157736ull, 0xbc93091fa71e3d83ull, 0x3feeb45b0b91ffc6ull,
    0xbc5da9b88b6c1e29ull, 0x3feeb737b0cdc5e5ull, 0xbc6c23f97c90b959ull, 0x3feeba44cbc8520full,
    0xbc92434322f4f9aaull, 0x3feebd829fde4e50ull, 0xbc85ca6cd7668e4bull, 0x3feec0f170ca07baull,
    0x3c71affc2b91ce27ull, 0x3feec49182a3f090ull, 0x3c6dd235e10a73bbull, 0x3feec86319e32323ull,
    0xbc87c50422622263ull, 0x3feecc667b5de565ull, 0x3c8b1c86e3e231d5ull, 0x3feed09bec4a2d33ull,
    0xbc91bbd1d3bcbb15ull, 0x3feed503b23e255dull, 0x3c90cc319cee31d2ull, 0x3feed99e1330b358ull,
    0x3c8469846e735ab3ull, 0x3feede6b5579fdbfull, 0xbc82dfcd978e9db4ull, 0x3feee36bbfd3f37aull,
    0x3c8c1a7792cb3387ull, 0x3feee89f995ad3adull, 0xbc907b8f4ad1d9faull, 0x3feeee07298db666ull,
    0xbc55c3d956dcaebaull, 0x3feef3a2b84f15fbull, 0xbc90a40e3da6f640ull, 0x3feef9728de5593aull,
    0xbc68d6f438ad9334ull, 0x3feeff76f2fb5e47ull, 0xbc91eee26b588a35ull, 0x3fef05b030a1064aull,
    0x3c74ffd70a5fddcdull, 0x3fef0c1e904bc1d2ull, 0xbc91bdfbfa9298acull, 0x3fef12c25bd71e09ull,
    0x3c736eae30af0cb3ull, 0x3fef199bdd85529cull, 0x3c8ee3325c9ffd94ull, 0x3fef20ab5fffd07aull,
    0x3c84e08fd10959acull, 0x3fef27f12e57d14bull, 0x3c63cdaf384e1a67ull, 0x3fef2f6d9406e7b5ull,
    0x3c676b2c6c921968ull, 0x3fef3720dcef9069ull, 0xbc808a1883ccb5d2ull, 0x3fef3f0b555dc3faull,
    0xbc8fad5d3ffffa6full, 0x3fef472d4a07897cull, 0xbc900dae3875a949ull, 0x3fef4f87080d89f2ull,
    0x3c74a385a63d07a7ull, 0x3fef5818dcfba487ull, 0xbc82919e2040220full, 0x3fef60e316c98398ull,
    0x3c8e5a50d5c192acull, 0x3fef69e603db3285ull, 0x3c843a59ac016b4bull, 0x3fef7321f301b460ull,
    0xbc82d52107b43e1full, 0x3fef7c97337b9b5full, 0xbc892ab93b470dc9ull, 0x3fef864614f5a129ull,
    0x3c74b604603a88d3ull, 0x3fef902ee78b3ff6ull, 0x3c83c5ec519d7271ull, 0x3fef9a51fbc74c83ull,
    0xbc8ff7128fd391f0ull, 0x3fefa4afa2a490daull, 0xbc8dae98e223747dull, 0x3fefaf482d8e67f1ull,
    0x3c8ec3bc41aa2008ull, 0x3fefba1bee615a27ull, 0x3c842b94c3a9eb32ull, 0x3fefc52b376bba97ull,
    0x3c8a64a931d185eeull, 0x3fefd0765b6e4540ull, 0xbc8e37bae43be3edull, 0x3fefdbfdad9cbe14ull,
    0x3c77893b4d91cd9dull, 0x3fefe7c1819e90d8ull, 0x3c5305c14160cc89ull, 0x3feff3c22b8f71f1ull,
};
// The table of log, by pairs: 1/c and log(c).
alignas(64) inline constexpr double kLogTable[256] = {
    0x1.734f0c3e0de9fp+0, -0x1.7cc7f79e69000p-2, 0x1.713786a2ce91fp+0, -0x1.76feec20d0000p-2,
    0x1.6f26008fab5a0p+0, -0x1.713e31351e000p-2, 0x1.6d1a61f138c7dp+0, -0x1.6b85b38287800p-2,
    0x1.6b1490bc5b4d1p+0, -0x1.65d5590807800p-2, 0x1.69147332f0cbap+0, -0x1.602d076180000p-2,
    0x1.6719f18224223p+0, -0x1.5a8ca86909000p-2, 0x1.6524f99a51ed9p+0, -0x1.54f4356035000p-2,
    0x1.63356aa8f24c4p+0, -0x1.4f637c36b4000p-2, 0x1.614b36b9ddc14p+0, -0x1.49da7fda85000p-2,
    0x1.5f66452c65c4cp+0, -0x1.445923989a800p-2, 0x1.5d867b5912c4fp+0, -0x1.3edf439b0b800p-2,
    0x1.5babccb5b90dep+0, -0x1.396ce448f7000p-2, 0x1.59d61f2d91a78p+0, -0x1.3401e17bda000p-2,
    0x1.5805612465687p+0, -0x1.2e9e2ef468000p-2, 0x1.56397cee76bd3p+0, -0x1.2941b3830e000p-2,
    0x1.54725e2a77f93p+0, -0x1.23ec58cda8800p-2, 0x1.52aff42064583p+0, -0x1.1e9e129279000p-2,
    0x1.50f22dbb2bddfp+0, -0x1.1956d2b48f800p-2, 0x1.4f38f4734ded7p+0, -0x1.141679ab9f800p-2,
    0x1.4d843cfde2840p+0, -0x1.0edd094ef9800p-2, 0x1.4bd3ec078a3c8p+0, -0x1.09aa518db1000p-2,
    0x1.4a27fc3e0258ap+0, -0x1.047e65263b800p-2, 0x1.4880524d48434p+0, -0x1.feb224586f000p-3,
    0x1.46dce1b192d0bp+0, -0x1.f474a7517b000p-3, 0x1.453d9d3391854p+0, -0x1.ea4443d103000p-3,
    0x1.43a2744b4845ap+0, -0x1.e020d44e9b000p-3, 0x1.420b54115f8fbp+0, -0x1.d60a22977f000p-3,
    0x1.40782da3ef4b1p+0, -0x1.cc00104959000p-3, 0x1.3ee8f5d57fe8fp+0, -0x1.c202956891000p-3,
    0x1.3d5d9a00b4ce9p+0, -0x1.b81178d811000p-3, 0x1.3bd60c010c12bp+0, -0x1.ae2c9ccd3d000p-3,
    0x1.3a5242b75dab8p+0, -0x1.a45402e129000p-3, 0x1.38d22cd9fd002p+0, -0x1.9a877681df000p-3,
    0x1.3755bc5847a1cp+0, -0x1.90c6d69483000p-3, 0x1.35dce49ad36e2p+0, -0x1.87120a645c000p-3,
    0x1.34679984dd440p+0, -0x1.7d68fb4143000p-3, 0x1.32f5cceffcb24p+0, -0x1.73cb83c627000p-3,
    0x1.3187775a10d49p+0, -0x1.6a39a9b376000p-3, 0x1.301c8373e3990p+0, -0x1.60b3154b7a000p-3,
    0x1.2eb4ebb95f841p+0, -0x1.5737d76243000p-3, 0x1.2d50a0219a9d1p+0, -0x1.4dc7b8fc23000p-3,
    0x1.2bef9a8b7fd2ap+0, -0x1.4462c51d20000p-3, 0x1.2a91c7a0c1babp+0, -0x1.3b08abc830000p-3,
    0x1.293726014b530p+0, -0x1.31b996b490000p-3, 0x1.27dfa5757a1f5p+0, -0x1.2875490a44000p-3,
    0x1.268b39b1d3bbfp+0, -0x1.1f3b9f879a000p-3, 0x1.2539d838ff5bdp+0, -0x1.160c8252ca000p-3,
    0x1.23eb7aac9083bp+0, -0x1.0ce7f57f72000p-3, 0x1.22a012ba940b6p+0, -0x1.03cdc49fea000p-3,
    0x1.2157996cc4132p+0, -0x1.f57bdbc4b8000p-4, 0x1.201201dd2fc9bp+0, -0x1.e370896404000p-4,
    0x1.1ecf4494d480bp+0, -0x1.d17983ef94000p-4, 0x1.1d8f5528f6569p+0, -0x1.bf9674ed8a000p-4,
    0x1.1c52311577e7cp+0, -0x1.adc79202f6000p-4, 0x1.1b17c74cb26e9p+0, -0x1.9c0c3e7288000p-4,
    0x1.19e010c2c1ab6p+0, -0x1.8a646b372c000p-4, 0x1.18ab07bb670bdp+0, -0x1.78d01b3ac0000p-4,
    0x1.1778a25efbcb6p+0, -0x1.674f145380000p-4, 0x1.1648d354c31dap+0, -0x1.55e0e6d878000p-4,
    0x1.151b990275fddp+0, -0x1.4485cdea1e000p-4, 0x1.13f0ea432d24cp+0, -0x1.333d94d6aa000p-4,
    0x1.12c8b7210f9dap+0, -0x1.22079f8c56000p-4, 0x1.11a3028ecb531p+0, -0x1.10e4698622000p-4,
    0x1.107fbda8434afp+0, -0x1.ffa6c6ad20000p-5, 0x1.0f5ee0f4e6bb3p+0, -0x1.dda8d4a774000p-5,
    0x1.0e4065d2a9fcep+0, -0x1.bbcece4850000p-5, 0x1.0d244632ca521p+0, -0x1.9a1894012c000p-5,
    0x1.0c0a77ce2981ap+0, -0x1.788583302c000p-5, 0x1.0af2f83c636d1p+0, -0x1.5715e67d68000p-5,
    0x1.09ddb98a01339p+0, -0x1.35c8a49658000p-5, 0x1.08cabaf52e7dfp+0, -0x1.149e364154000p-5,
    0x1.07b9f2f4e28fbp+0, -0x1.e72c082eb8000p-6, 0x1.06ab58c358f19p+0, -0x1.a55f152528000p-6,
    0x1.059eea5ecf92cp+0, -0x1.63d62cf818000p-6, 0x1.04949cdd12c90p+0, -0x1.228fb8caa0000p-6,
    0x1.038c6c6f0ada9p+0, -0x1.c317b20f90000p-7, 0x1.02865137932a9p+0, -0x1.419355daa0000p-7,
    0x1.0182427ea7348p+0, -0x1.81203c2ec0000p-8, 0x1.008040614b195p+0, -0x1.0040979240000p-9,
    0x1.fe01ff726fa1ap-1, 0x1.feff384900000p-9,  0x1.fa11cc261ea74p-1, 0x1.7dc41353d0000p-7,
    0x1.f6310b081992ep-1, 0x1.3cea3c4c28000p-6,  0x1.f25f63ceeadcdp-1, 0x1.b9fc114890000p-6,
    0x1.ee9c8039113e7p-1, 0x1.1b0d8ce110000p-5,  0x1.eae8078cbb1abp-1, 0x1.58a5bd001c000p-5,
    0x1.e741aa29d0c9bp-1, 0x1.95c8340d88000p-5,  0x1.e3a91830a99b5p-1, 0x1.d276aef578000p-5,
    0x1.e01e009609a56p-1, 0x1.07598e598c000p-4,  0x1.dca01e577bb98p-1, 0x1.253f5e30d2000p-4,
    0x1.d92f20b7c9103p-1, 0x1.42edd8b380000p-4,  0x1.d5cac66fb5ccep-1, 0x1.606598757c000p-4,
    0x1.d272caa5ede9dp-1, 0x1.7da76356a0000p-4,  0x1.cf26e3e6b2ccdp-1, 0x1.9ab434e1c6000p-4,
    0x1.cbe6da2a77902p-1, 0x1.b78c7bb0d6000p-4,  0x1.c8b266d37086dp-1, 0x1.d431332e72000p-4,
    0x1.c5894bd5d5804p-1, 0x1.f0a3171de6000p-4,  0x1.c26b533bb9f8cp-1, 0x1.067152b914000p-3,
    0x1.bf583eeece73fp-1, 0x1.147858292b000p-3,  0x1.bc4fd75db96c1p-1, 0x1.2266ecdca3000p-3,
    0x1.b951e0c864a28p-1, 0x1.303d7a6c55000p-3,  0x1.b65e2c5ef3e2cp-1, 0x1.3dfc33c331000p-3,
    0x1.b374867c9888bp-1, 0x1.4ba366b7a8000p-3,  0x1.b094b211d304ap-1, 0x1.5933928d1f000p-3,
    0x1.adbe885f2ef7ep-1, 0x1.66acd2418f000p-3,  0x1.aaf1d31603da2p-1, 0x1.740f8ec669000p-3,
    0x1.a82e63fd358a7p-1, 0x1.815c0f51af000p-3,  0x1.a5740ef09738bp-1, 0x1.8e92954f68000p-3,
    0x1.a2c2a90ab4b27p-1, 0x1.9bb3602f84000p-3,  0x1.a01a01393f2d1p-1, 0x1.a8bed1c2c0000p-3,
    0x1.9d79f24db3c1bp-1, 0x1.b5b515c01d000p-3,  0x1.9ae2505c7b190p-1, 0x1.c2967ccbcc000p-3,
    0x1.9852ef297ce2fp-1, 0x1.cf635d5486000p-3,  0x1.95cbaeea44b75p-1, 0x1.dc1bd3446c000p-3,
    0x1.934c69de74838p-1, 0x1.e8c01b8cfe000p-3,  0x1.90d4f2f6752e6p-1, 0x1.f5509c0179000p-3,
    0x1.8e6528effd79dp-1, 0x1.00e6c121fb800p-2,  0x1.8bfce9fcc007cp-1, 0x1.071b80e93d000p-2,
    0x1.899c0dabec30ep-1, 0x1.0d46b9e867000p-2,  0x1.87427aa2317fbp-1, 0x1.13687334bd000p-2,
    0x1.84f00acb39a08p-1, 0x1.1980d67234800p-2,  0x1.82a49e8653e55p-1, 0x1.1f8ffe0cc8000p-2,
    0x1.8060195f40260p-1, 0x1.2595fd7636800p-2,  0x1.7e22563e0a329p-1, 0x1.2b9300914a800p-2,
    0x1.7beb377dcb5adp-1, 0x1.3187210436000p-2,  0x1.79baa679725c2p-1, 0x1.377266dec1800p-2,
    0x1.77907f2170657p-1, 0x1.3d54ffbaf3000p-2,  0x1.756cadbd6130cp-1, 0x1.432eee32fe000p-2,
};
// c as the sum of a high and a low part, by pairs.
alignas(64) inline constexpr double kLogTable2[256] = {
    0x1.61000014fb66bp-1, 0x1.e026c91425b3cp-56,  0x1.63000034db495p-1, 0x1.dbfea48005d41p-55,
    0x1.650000d94d478p-1, 0x1.e7fa786d6a5b7p-55,  0x1.67000074e6fadp-1, 0x1.1fcea6b54254cp-57,
    0x1.68ffffedf0faep-1, -0x1.c7e274c590efdp-56, 0x1.6b0000763c5bcp-1, -0x1.ac16848dcda01p-55,
    0x1.6d0001e5cc1f6p-1, 0x1.33f1c9d499311p-55,  0x1.6efffeb05f63ep-1, -0x1.e80041ae22d53p-56,
    0x1.710000e869780p-1, 0x1.bff6671097952p-56,  0x1.72ffffc67e912p-1, 0x1.c00e226bd8724p-55,
    0x1.74fffdf81116ap-1, -0x1.e02916ef101d2p-57, 0x1.770000f679c90p-1, -0x1.7fc71cd549c74p-57,
    0x1.78ffffa7ec835p-1, 0x1.1bec19ef50483p-55,  0x1.7affffe20c2e6p-1, -0x1.07e1729cc6465p-56,
    0x1.7cfffed3fc900p-1, -0x1.08072087b8b1cp-55, 0x1.7efffe9261a76p-1, 0x1.dc0286d9df9aep-55,
    0x1.81000049ca3e8p-1, 0x1.97fd251e54c33p-55,  0x1.8300017932c8fp-1, -0x1.afee9b630f381p-55,
    0x1.850000633739cp-1, 0x1.9bfbf6b6535bcp-55,  0x1.87000204289c6p-1, -0x1.bbf65f3117b75p-55,
    0x1.88fffebf57904p-1, -0x1.9006ea23dcb57p-55, 0x1.8b00022bc04dfp-1, -0x1.d00df38e04b0ap-56,
    0x1.8cfffe50c1b8ap-1, -0x1.8007146ff9f05p-55, 0x1.8effffc918e43p-1, 0x1.3817bd07a7038p-55,
    0x1.910001efa5fc7p-1, 0x1.93e9176dfb403p-55,  0x1.9300013467bb9p-1, 0x1.f804e4b980276p-56,
    0x1.94fffe6ee076fp-1, -0x1.f7ef0d9ff622ep-55, 0x1.96fffde3c12d1p-1, -0x1.082aa962638bap-56,
    0x1.98ffff4458a0dp-1, -0x1.7801b9164a8efp-55, 0x1.9afffdd982e3ep-1, -0x1.740e08a5a9337p-55,
    0x1.9cfffed49fb66p-1, 0x1.fce08c19be000p-60,  0x1.9f00020f19c51p-1, -0x1.a3faa27885b0ap-55,
    0x1.a10001145b006p-1, 0x1.4ff489958da56p-56,  0x1.a300007bbf6fap-1, 0x1.cbeab8a2b6d18p-55,
    0x1.a500010971d79p-1, 0x1.8fecadd787930p-55,  0x1.a70001df52e48p-1, -0x1.f41763dd8abdbp-55,
    0x1.a90001c593352p-1, -0x1.ebf0284c27612p-55, 0x1.ab0002a4f3e4bp-1, -0x1.9fd043cff3f5fp-57,
    0x1.acfffd7ae1ed1p-1, -0x1.23ee7129070b4p-55, 0x1.aefffee510478p-1, 0x1.a063ee00edea3p-57,
    0x1.b0fffdb650d5bp-1, 0x1.a06c8381f0ab9p-58,  0x1.b2ffffeaaca57p-1, -0x1.9011e74233c1dp-56,
    0x1.b4fffd995badcp-1, -0x1.9ff1068862a9fp-56, 0x1.b7000249e659cp-1, 0x1.aff45d0864f3ep-55,
    0x1.b8ffff9871640p-1, 0x1.cfe7796c2c3f9p-56,  0x1.bafffd204cb4fp-1, -0x1.3ff27eef22bc4p-57,
    0x1.bcfffd2415c45p-1, -0x1.cffb7ee3bea21p-57, 0x1.beffff86309dfp-1, -0x1.14103972e0b5cp-55,
    0x1.c0fffe1b57653p-1, 0x1.bc16494b76a19p-55,  0x1.c2ffff1fa57e3p-1, -0x1.4feef8d30c6edp-57,
    0x1.c4fffdcbfe424p-1, -0x1.43f68bcec4775p-55, 0x1.c6fffed54b9f7p-1, 0x1.47ea3f053e0ecp-55,
    0x1.c8fffeb998fd5p-1, 0x1.383068df992f1p-56,  0x1.cb0002125219ap-1, -0x1.8fd8e64180e04p-57,
    0x1.ccfffdd94469cp-1, 0x1.e7ebe1cc7ea72p-55,  0x1.cefffeafdc476p-1, 0x1.ebe39ad9f88fep-55,
    0x1.d1000169af82bp-1, 0x1.57d91a8b95a71p-56,  0x1.d30000d0ff71dp-1, 0x1.9c1906970c7dap-55,
    0x1.d4fffea790fc4p-1, -0x1.80e37c558fe0cp-58, 0x1.d70002edc87e5p-1, -0x1.f80d64dc10f44p-56,
    0x1.d900021dc82aap-1, -0x1.47c8f94fd5c5cp-56, 0x1.dafffd86b0283p-1, 0x1.c7f1dc521617ep-55,
    0x1.dd000296c4739p-1, 0x1.8019eb2ffb153p-55,  0x1.defffe54490f5p-1, 0x1.e00d2c652cc89p-57,
    0x1.e0fffcdabf694p-1, -0x1.f8340202d69d2p-56, 0x1.e2fffdb52c8ddp-1, 0x1.b00c1ca1b0864p-56,
    0x1.e4ffff24216efp-1, 0x1.2ffa8b094ab51p-56,  0x1.e6fffe88a5e11p-1, -0x1.7f673b1efbe59p-58,
    0x1.e9000119eff0dp-1, -0x1.4808d5e0bc801p-55, 0x1.eafffdfa51744p-1, 0x1.80006d54320b5p-56,
    0x1.ed0001a127fa1p-1, -0x1.002f860565c92p-58, 0x1.ef00007babcc4p-1, -0x1.540445d35e611p-55,
    0x1.f0ffff57a8d02p-1, -0x1.ffb3139ef9105p-59, 0x1.f30001ee58ac7p-1, 0x1.a81acf2731155p-55,
    0x1.f4ffff5823494p-1, 0x1.a3f41d4d7c743p-55,  0x1.f6ffffca94c6bp-1, -0x1.202f41c987875p-57,
    0x1.f8fffe1f9c441p-1, 0x1.77dd1f477e74bp-56,  0x1.fafffd2e0e37ep-1, -0x1.f01199a7ca331p-57,
    0x1.fd0001c77e49ep-1, 0x1.181ee4bceacb1p-56,  0x1.feffff7e0c331p-1, -0x1.e05370170875ap-57,
    0x1.00ffff465606ep+0, -0x1.a7ead491c0adap-55, 0x1.02ffff3867a58p+0, -0x1.77f69c3fcb2e0p-54,
    0x1.04ffffdfc0d17p+0, 0x1.7bffe34cb945bp-54,  0x1.0700003cd4d82p+0, 0x1.20083c0e456cbp-55,
    0x1.08ffff9f2cbe8p+0, -0x1.dffdfbe37751ap-57, 0x1.0b000010cda65p+0, -0x1.13f7faee626ebp-54,
    0x1.0d00001a4d338p+0, 0x1.07dfa79489ff7p-55,  0x1.0effffadafdfdp+0, -0x1.7040570d66bc0p-56,
    0x1.110000bbafd96p+0, 0x1.e80d4846d0b62p-55,  0x1.12ffffae5f45dp+0, 0x1.dbffa64fd36efp-54,
    0x1.150000dd59ad9p+0, 0x1.a0077701250aep-54,  0x1.170000f21559ap+0, 0x1.dfdf9e2e3deeep-55,
    0x1.18ffffc275426p+0, 0x1.10030dc3b7273p-54,  0x1.1b000123d3c59p+0, 0x1.97f7980030188p-54,
    0x1.1cffff8299eb7p+0, -0x1.5f932ab9f8c67p-57, 0x1.1effff48ad400p+0, 0x1.37fbf9da75bebp-54,
    0x1.210000c8b86a4p+0, 0x1.f806b91fd5b22p-54,  0x1.2300003854303p+0, 0x1.3ffc2eb9fbf33p-54,
    0x1.24fffffbcf684p+0, 0x1.601e77e2e2e72p-56,  0x1.26ffff52921d9p+0, 0x1.ffcbb767f0c61p-56,
    0x1.2900014933a3cp+0, -0x1.202ca3c02412bp-56, 0x1.2b00014556313p+0, -0x1.2808233f21f02p-54,
    0x1.2cfffebfe523bp+0, -0x1.8ff7e384fdcf2p-55, 0x1.2f0000bb8ad96p+0, -0x1.5ff51503041c5p-55,
    0x1.30ffffb7ae2afp+0, -0x1.10071885e289dp-55, 0x1.32ffffeac5f7fp+0, -0x1.1ff5d3fb7b715p-54,
    0x1.350000ca66756p+0, 0x1.57f82228b82bdp-54,  0x1.3700011fbf721p+0, 0x1.000bac40dd5ccp-55,
    0x1.38ffff9592fb9p+0, -0x1.43f9d2db2a751p-54, 0x1.3b00004ddd242p+0, 0x1.57f6b707638e1p-55,
    0x1.3cffff5b2c957p+0, 0x1.a023a10bf1231p-56,  0x1.3efffeab0b418p+0, 0x1.87f6d66b152b0p-54,
    0x1.410001532aff4p+0, 0x1.7f8375f198524p-57,  0x1.4300017478b29p+0, 0x1.301e672dc5143p-55,
    0x1.44fffe795b463p+0, 0x1.9ff69b8b2895ap-55,  0x1.46fffe80475e0p+0, -0x1.5c0b19bc2f254p-54,
    0x1.48fffef6fc1e7p+0, 0x1.b4009f23a2a72p-54,  0x1.4afffe5bea704p+0, -0x1.4ffb7bf0d7d45p-54,
    0x1.4d000171027dep+0, -0x1.9c06471dc6a3dp-54, 0x1.4f0000ff03ee2p+0, 0x1.77f890b85531cp-54,
    0x1.5100012dc4bd1p+0, 0x1.004657166a436p-57,  0x1.530001605277ap+0, -0x1.6bfcece233209p-54,
    0x1.54fffecdb704cp+0, -0x1.902720505a1d7p-55, 0x1.56fffef5f54a9p+0, 0x1.bbfe60ec96412p-54,
    0x1.5900017e61012p+0, 0x1.87ec581afef90p-55,  0x1.5b00003c93e92p+0, -0x1.f41080abf0cc0p-54,
    0x1.5d0001d4919bcp+0, -0x1.8812afb254729p-54, 0x1.5efffe7b87a89p+0, -0x1.47eb780ed6904p-54,
};

}  // namespace mvmix::vmath
