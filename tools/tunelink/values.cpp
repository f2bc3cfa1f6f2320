/*
 * Converts between what a user writes for an item and the 32-bit status value that stands for it,
 * guided by the minimum, step, count and option table of a ValueSpace. ParseValue tries an option
 * name first, then a number with a unit, which SplitNumber and ParsePhysical turn into an index,
 * and last a plain index. PhysicalText and AllowedText go the other way, through PhysicalOf and
 * QuantityText. The arithmetic uses integers with a power of ten instead of floating point, so a
 * written value either hits an index exactly or is refused. The functions share constant tables
 * only and can be called in any order.
 */
#include "values.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "session.h"

namespace tools {
namespace {

// A unit a value may be written in: the number times 10^power is the value in the
// quantity's base unit.
struct UnitDef {
    Quantity quantity;
    const char* symbol;
    // "1.25V" is 125 * 10^-2, and V has power 3, so it comes to 125 * 10^1 = 1250 mV.
    int power;
};

// First the unit values are shown in, then the others accepted.
constexpr UnitDef kUnits[] = {
    {Quantity::Ratio, "x", 0},       {Quantity::Voltage, "V", 3},
    {Quantity::Voltage, "mV", 0},    {Quantity::Frequency, "MHz", 3},
    {Quantity::Frequency, "kHz", 0}, {Quantity::Frequency, "GHz", 6},
    {Quantity::Current, "A", 3},     {Quantity::Current, "mA", 0},
    {Quantity::Power, "W", 0},       {Quantity::Temperature, "\u00B0C", 0},
    {Quantity::Temperature, "C", 0}, {Quantity::FanSpeed, "RPM", 0},
};

// How values of a quantity are shown: in the base unit, or in the larger one (with at least
// `largeDecimals` decimals) when the values reach 1000 base units.
struct DisplayDef {
    Quantity quantity;
    const char* base;
    const char* large;  // null: always the base unit
    // Has to agree with the power that kUnits gives the same symbol, or a printed value would not
    // parse back to the same number.
    int largePower;
    int largeDecimals;
};

// Quantity::None has no row, which is how DisplayOf reports that a value has no unit. The symbol
// is appended as it stands, so the blank in " RPM" is what separates it from the number.
constexpr DisplayDef kDisplays[] = {
    {Quantity::Ratio, "x", nullptr, 0, 0},       {Quantity::Voltage, "mV", "V", 3, 2},
    {Quantity::Frequency, "kHz", "MHz", 3, 2},   {Quantity::Current, "mA", "A", 3, 2},
    {Quantity::Power, "W", nullptr, 0, 0},       {Quantity::Temperature, "\u00B0C", nullptr, 0, 0},
    {Quantity::FanSpeed, " RPM", nullptr, 0, 0},
};

// A sensor that reports this reading has no value (tenths of a degree).
constexpr int32_t kInvalidTemperature = -3000;

// Digits a written number may have; keeps every product below within 64 bits.
constexpr size_t kMaxDigits = 12;

// mantissa * 10^exponent, exactly.
struct Decimal {
    int64_t mantissa = 0;
    int exponent = 0;
};

// Any n of 0 or less gives 1. The result fits in 64 bits up to n = 18, so callers with a larger
// possible exponent must test it first.
int64_t Pow10(int n) {
    int64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

const DisplayDef* DisplayOf(Quantity quantity) {
    for (const auto& d : kDisplays) {
        if (d.quantity == quantity)
            return &d;
    }
    return nullptr;
}

char Lower(char c) {
    // std::tolower is undefined for negative arguments, and the bytes of the degree sign are
    // negative where char is signed; hence the detour through unsigned char.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

// "-1.25" followed by a unit, blanks allowed between them. Nothing on a malformed number.
struct WrittenValue {
    Decimal number;
    std::string unit;
};
std::optional<WrittenValue> SplitNumber(const std::string& text) {
    size_t i = 0;
    // Only a minus sign is taken here. ParseInBaseUnits strips a plus before it calls, while
    // ParseValue leaves "+5" to the index parser.
    const bool negative = i < text.size() && text[i] == '-';
    if (negative)
        ++i;
    // Digits are gathered without the point and the decimals counted beside them: "-1.25V" gives
    // the digits 125 and two decimals, so mantissa -125, exponent -2 and unit "V".
    std::string digits;
    int decimals = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digits += c;
            if (point)
                ++decimals;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            // A second point ends the number as well. "1.2.3" becomes 1.2 with the unit ".3",
            // which matches no symbol and is refused later.
            break;
        }
    }
    if (digits.empty() || digits.size() > kMaxDigits)
        return std::nullopt;
    while (i < text.size() && text[i] == ' ') ++i;
    WrittenValue v;
    v.number.mantissa = std::strtoll(digits.c_str(), nullptr, 10) * (negative ? -1 : 1);
    v.number.exponent = -decimals;
    v.unit = text.substr(i);
    return v;
}

// `value` (mantissa * 10^exponent) shown in a unit of 10^unitPower base units, with at least
// `minDecimals` decimals and no trailing zeros beyond them.
std::string DecimalText(Decimal value, int unitPower, int minDecimals) {
    // 1200 mV shown in V has a shift of 0 - 3, so it starts as 1200 with three decimals. One
    // trailing zero goes, the two-decimal minimum stops the next, and the text is "1.20".
    const int shift = value.exponent - unitPower;
    int64_t m = value.mantissa;
    int decimals = 0;
    if (shift >= 0) {
        m *= Pow10(shift);
    } else {
        decimals = -shift;
    }
    while (decimals > minDecimals && m % 10 == 0) {
        m /= 10;
        --decimals;
    }
    while (decimals < minDecimals) {
        m *= 10;
        ++decimals;
    }
    const bool negative = m < 0;
    // Negating in unsigned arithmetic stays defined even for the lowest 64-bit value.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
    const uint64_t scale = static_cast<uint64_t>(Pow10(decimals));
    // The sign is written apart from the digits, because a value such as -0.05 has the whole part
    // 0, which could not carry it.
    std::string text = fmt::format("{}{}", negative ? "-" : "", magnitude / scale);
    if (decimals > 0)
        text += fmt::format(".{:0{}}", magnitude % scale, decimals);
    return text;
}

// Shown in the large unit when the values reach 1000 base units.
bool UsesLargeUnit(const DisplayDef& display, Decimal reach) {
    if (!display.large)
        return false;
    const int64_t magnitude = reach.mantissa < 0 ? -reach.mantissa : reach.mantissa;
    if (reach.exponent >= 0)
        return magnitude * Pow10(reach.exponent) >= 1000;
    // The limit is scaled up instead of dividing the value down, so nothing is rounded: 999.9 is
    // held as 9999 with exponent -1, compared with 10000, and stays in the base unit.
    return magnitude >= 1000 * Pow10(-reach.exponent);
}

std::string QuantityText(const DisplayDef& display, Decimal value, bool large) {
    if (large)
        return DecimalText(value, display.largePower, display.largeDecimals) + display.large;
    return DecimalText(value, 0, 0) + display.base;
}

// Callers may use count - 1 as the highest index once this holds. A negative step passes, so a
// range may run downwards.
bool HasRange(const ValueSpace& s) {
    return s.form == ValueForm::Index && s.count > 0 && s.step != 0;
}

// Base-unit value of an index.
Decimal PhysicalOf(const ValueSpace& s, int32_t value) {
    // A reading stands for itself, so the minimum and step are ignored; only the exponent scales
    // it.
    if (s.form == ValueForm::Reading)
        return {value, s.exponent};
    return {static_cast<int64_t>(s.minimum) + static_cast<int64_t>(value) * s.step, s.exponent};
}

// The larger of the two ends of the range (or the value itself for a reading): decides the
// display unit of every value of the item, so a range and its values read alike.
Decimal Reach(const ValueSpace& s, int32_t value) {
    if (!HasRange(s))
        return PhysicalOf(s, value);
    const Decimal low = PhysicalOf(s, 0);
    const Decimal high = PhysicalOf(s, s.count - 1);
    // Comparing mantissas is enough because both ends share the item's exponent. A range of 800 to
    // 1520 mV has the reach 1520, so even its lowest value prints as "0.80V", while one of -999 to
    // 999 stays in mV.
    return std::abs(low.mantissa) > std::abs(high.mantissa) ? low : high;
}

std::string OptionsText(const ValueSpace& s) {
    std::string text;
    // Empty slots are left out but the others keep their index, so a table with a gap at 1 prints
    // as "0=A, 2=B".
    for (size_t i = 0; i < s.options.size(); ++i) {
        if (s.options[i])
            text += fmt::format("{}{}={}", text.empty() ? "" : ", ", i, *s.options[i]);
    }
    return text;
}

// The symbol of the quantity's base unit ("mV", "kHz").
const char* BaseSymbol(Quantity quantity) {
    for (const auto& u : kUnits) {
        if (u.quantity == quantity && u.power == 0)
            return u.symbol;
    }
    return "";
}

ParsedValue Refuse(std::string error) {
    return ParsedValue{false, 0, std::move(error)};
}

// Narrows without a check, so callers must have made sure that the value fits in 32 bits.
ParsedValue Accept(int64_t value) {
    return ParsedValue{true, static_cast<int32_t>(value), {}};
}

std::string AllowedSuffix(const ValueSpace& s) {
    const std::string allowed = AllowedText(s);
    return allowed.empty() ? std::string() : "; allowed: " + allowed;
}

// A plain index: within 0..count-1 where the descriptor gives a count.
ParsedValue ParseIndex(const std::string& text, const ValueSpace& s, bool check) {
    const long long raw = ParseInteger(text, "VALUE");
    if (raw < INT32_MIN)
        return Refuse(fmt::format("VALUE \"{}\" does not fit in 32 bits", text));
    // Passing through uint32_t lets a bit pattern be written in hexadecimal: 0xFFFFFFFF becomes
    // -1.
    const auto value = static_cast<int32_t>(static_cast<uint32_t>(raw));
    // The option table takes precedence over the count; a limit of 0 means that the descriptor
    // gives neither.
    const int64_t limit = s.options.empty() ? s.count : static_cast<int64_t>(s.options.size());
    if (check && limit > 0 && (value < 0 || value >= limit)) {
        return Refuse(
            fmt::format("index {} is outside 0 to {}{}", value, limit - 1, AllowedSuffix(s)));
    }
    // Indexing the table relies on the limit test above having refused negative and too large
    // values.
    if (check && !s.options.empty() && !s.options[static_cast<size_t>(value)]) {
        return Refuse(fmt::format("index {} names no option of the item{}", value,
                                  AllowedSuffix(s)));
    }
    // The field width is a fallback for items with no count and no options. Two bytes allow 0 to
    // 65535; a four-byte field is not tested, since any 32-bit pattern fits it.
    if (check && limit == 0 && s.fieldBytes > 0 && s.fieldBytes < 4) {
        const int64_t highest = (int64_t{1} << (8 * s.fieldBytes)) - 1;
        if (value < 0 || value > highest) {
            return Refuse(fmt::format("{} does not fit the item's {}-byte field; allowed: 0 to {}",
                                      value, s.fieldBytes, highest));
        }
    }
    return Accept(value);
}

// A physical value in one of the quantity's units, to the index that stands for it.
ParsedValue ParsePhysical(const std::string& text, const WrittenValue& written, const UnitDef& unit,
                          const ValueSpace& s) {
    // physical (descriptor units) = mantissa * 10^e; index = (physical - minimum) / step,
    // kept exact as numerator / denominator.
    const int e = written.number.exponent + unit.power - s.exponent;
    // Treating a reading as minimum 0 and step 1 lets the same formula serve both forms. "45.5C"
    // with an item exponent of -1 gives e = 0 and the value 455.
    const int64_t step = s.form == ValueForm::Reading ? 1 : s.step;
    const int64_t minimum = s.form == ValueForm::Reading ? 0 : s.minimum;
    if (step == 0)
        return Refuse(fmt::format("\"{}\": the item gives no step to convert a value with", text));
    const ParsedValue outside =
        Refuse(fmt::format("{} is outside the range{}", text, AllowedSuffix(s)));
    const ParsedValue offStep =
        Refuse(fmt::format("{} is not a step of the item{}", text, AllowedSuffix(s)));
    int64_t numerator = 0;
    int64_t denominator = 0;
    // Here the written value is scaled up to descriptor units. With minimum 800 and step 5 in mV,
    // "1.25V" has e = 1, so physical is 1250, the numerator 450, the denominator 5 and the index
    // 90.
    if (e >= 0) {
        int64_t physical = 0;
        // The test of e comes first because Pow10 itself would overflow beyond 18.
        if (e > 18 || __builtin_mul_overflow(written.number.mantissa, Pow10(e), &physical))
            return outside;
        numerator = physical - minimum;
        denominator = step;
    } else {
        // The written value is finer than the descriptor's unit, so the minimum and step are
        // scaled up instead. With minimum 800 and step 5, "1252.5mV" gives 12525 - 8000 = 4525
        // over 50, which leaves a remainder and is refused.
        int64_t scaledMinimum = 0;
        if (-e > 18 || __builtin_mul_overflow(minimum, Pow10(-e), &scaledMinimum) ||
            __builtin_mul_overflow(step, Pow10(-e), &denominator)) {
            return offStep;  // finer than any step the descriptor can give
        }
        numerator = written.number.mantissa - scaledMinimum;
    }
    // A negative step makes the denominator negative. Flipping both signs keeps the quotient and
    // lets the range test below read a negative numerator as an index below 0.
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    int64_t highest = 0;
    // The top of the range is compared in the numerator's scale. If that product overflows, it
    // lies beyond what a numerator can hold, so no value can exceed it.
    const bool highestFits =
        !__builtin_mul_overflow(static_cast<int64_t>(s.count) - 1, denominator, &highest);
    // The range is judged before the step, so a value that fails both is reported as outside. A
    // reading has no range and is held only to the 32-bit limit below.
    if (HasRange(s) && (numerator < 0 || (highestFits && numerator > highest)))
        return outside;
    if (numerator % denominator != 0)
        return offStep;
    const int64_t value = numerator / denominator;
    if (value < INT32_MIN || value > INT32_MAX)
        return Refuse(fmt::format("{} does not fit in 32 bits", text));
    return Accept(value);
}

}  // namespace

std::vector<std::string> UnitsOf(Quantity quantity) {
    std::vector<std::string> out;
    for (const auto& u : kUnits) {
        if (u.quantity == quantity)
            out.push_back(u.symbol);
    }
    return out;
}

// The order of the attempts decides what a text means: option names win over numbers, and a number
// with a unit is never taken as an index.
ParsedValue ParseValue(const std::string& text, const ValueSpace& s, bool checkIndex) {
    // An option name, exactly or in other letter case when that is unambiguous.
    if (!s.options.empty()) {
        // An exact match returns at once; matches in other letter case are only counted and need
        // to be unique. With options "Auto" and "AUTO", "AUTO" picks the second, while "auto" fits
        // both and is refused.
        std::optional<size_t> folded;
        size_t foldedCount = 0;
        for (size_t i = 0; i < s.options.size(); ++i) {
            if (!s.options[i])
                continue;
            if (*s.options[i] == text)
                return Accept(static_cast<int64_t>(i));
            if (SameIgnoringCase(*s.options[i], text)) {
                folded = i;
                ++foldedCount;
            }
        }
        if (foldedCount == 1)
            return Accept(static_cast<int64_t>(*folded));
    }
    // Hexadecimal and octal are always indexes (C notation, as ids are written).
    const bool hex = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ||
                     text.rfind("-0x", 0) == 0 || text.rfind("-0X", 0) == 0;
    // Without the hex test, SplitNumber would read "0x10" as the number 0 with the unit "x10".
    const std::optional<WrittenValue> written = hex ? std::nullopt : SplitNumber(text);
    const bool looksNumeric =
        !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' ||
                          text[0] == '+' || text[0] == ' ' || text[0] == '.');
    if (!hex && !written) {
        // A word that names no option; anything number-like is judged as an index below.
        if (!s.options.empty() && !looksNumeric) {
            return Refuse(fmt::format("\"{}\" is not an option of the item; allowed: {}", text,
                                      OptionsText(s)));
        }
    } else if (written && !written->unit.empty()) {
        if (s.quantity == Quantity::None) {
            return Refuse(fmt::format("\"{}\": the item takes an index{} without a unit", text,
                                      s.options.empty() ? "" : " or an option name"));
        }
        // Only units of the item's own quantity are considered, and letter case does not matter,
        // so "100mhz" works for a frequency and is refused for a voltage.
        for (const auto& unit : kUnits) {
            if (unit.quantity == s.quantity && SameIgnoringCase(unit.symbol, written->unit))
                return ParsePhysical(text, *written, unit, s);
        }
        std::string units;
        for (const auto& u : UnitsOf(s.quantity)) units += (units.empty() ? "" : ", ") + u;
        return Refuse(fmt::format("\"{}\": the item takes a value in {} or an index", text, units));
    } else if (written && written->number.exponent < 0) {
        if (s.quantity == Quantity::None)
            return Refuse(fmt::format("\"{}\": an index is a whole number", text));
        return Refuse(
            fmt::format("\"{}\": an index is a whole number; give a unit ({}) for a "
                        "physical value",
                        text, UnitsOf(s.quantity).front()));
    }
    // ParseIndex can throw a UsageError from parsing the integer; catching it here gives callers
    // the same kind of refusal as the other paths.
    try {
        return ParseIndex(text, s, checkIndex);
    } catch (const UsageError& e) {
        return Refuse(e.what());
    }
}

ParsedQuantity ParseInBaseUnits(const std::string& text, Quantity quantity) {
    std::string units;
    for (const auto& u : UnitsOf(quantity)) units += (units.empty() ? "" : " or ") + u;
    const bool plus = !text.empty() && text[0] == '+';
    const std::optional<WrittenValue> written = SplitNumber(plus ? text.substr(1) : text);
    if (!written || written->unit.empty())
        return {false, 0, fmt::format("\"{}\": give the value with its unit ({})", text, units)};
    for (const auto& unit : kUnits) {
        if (unit.quantity != quantity || !SameIgnoringCase(unit.symbol, written->unit))
            continue;
        // "1.20V" is 120 with exponent -2, and V adds 3, so e is 1 and the value 1200.
        const int e = written->number.exponent + unit.power;
        int64_t value = written->number.mantissa;
        if (e >= 0) {
            if (e > 6 || __builtin_mul_overflow(value, Pow10(e), &value))
                return {false, 0, fmt::format("\"{}\" is too large", text)};
        } else {
            // Zeros beyond the base unit are harmless, other digits are not: "1.2500V" divides
            // evenly to 1250, while "1.2505V" leaves 5 of 10 and is refused.
            const int64_t scale = Pow10(-e);
            if (value % scale != 0) {
                return {false, 0,
                        fmt::format("\"{}\": the smallest step is 1{}", text,
                                    BaseSymbol(quantity))};
            }
            value /= scale;
        }
        return {true, value, {}};
    }
    return {false, 0, fmt::format("\"{}\": the unit is {}", text, units)};
}

std::string PhysicalText(const ValueSpace& s, int32_t value) {
    const DisplayDef* display = DisplayOf(s.quantity);
    if (display == nullptr)
        return {};
    if (s.form == ValueForm::Index && s.step == 0)
        return {};
    // The comparison uses the raw value, before the exponent is applied, and only for readings; in
    // an indexed item the same number is an ordinary value.
    if (s.quantity == Quantity::Temperature && s.form == ValueForm::Reading &&
        value == kInvalidTemperature) {
        return "N/A";
    }
    return QuantityText(*display, PhysicalOf(s, value), UsesLargeUnit(*display, Reach(s, value)));
}

std::string AllowedText(const ValueSpace& s) {
    if (!s.options.empty())
        return OptionsText(s);
    if (!HasRange(s))
        return {};
    const DisplayDef* display = DisplayOf(s.quantity);
    if (display == nullptr)
        return fmt::format("0 to {}", s.count - 1);
    const bool large = UsesLargeUnit(*display, Reach(s, 0));
    // The step picks its own unit, so a range shown in volts can still have "steps of 5mV". Its
    // magnitude is taken in 64 bits, which also covers a descending range.
    const Decimal step{std::abs(static_cast<int64_t>(s.step)), s.exponent};
    return fmt::format("{} to {} in steps of {} (indexes 0 to {})",
                       QuantityText(*display, PhysicalOf(s, 0), large),
                       QuantityText(*display, PhysicalOf(s, s.count - 1), large),
                       QuantityText(*display, step, UsesLargeUnit(*display, step)), s.count - 1);
}

}  // namespace tools
