/*
 * Checks JSON grammar and writes a re-indented copy in a single recursive pass. Value dispatches
 * on the first character to Container, String, Word or Number, which copy scalars verbatim into
 * FOut while Container adds line breaks and indentation. Each step returns false at the first
 * error; Fail keeps only the first reason, and FAt stays on the failing octet, which Run reports
 * as Offset.
 */
#include "kezApp_JsonText.h"

namespace kez {

namespace {

class TJsonLayouter {
public:
    explicit TJsonLayouter(std::string_view aText) : FText(aText) {}

    TkezJsonLayout Run() {
        TkezJsonLayout layout;
        SkipBlanks();
        // A top value followed by anything but blanks is refused: "01" stops after "0" and fails
        // here at offset 1.
        if (Value(0)) {
            SkipBlanks();
            if (FAt != FText.size()) Fail("text after the JSON value");
        }
        layout.Valid = FError.empty();
        if (layout.Valid) {
            layout.Text = std::move(FOut);
        } else {
            layout.Error = FError;
            layout.Offset = FAt;
        }
        return layout;
    }

private:
    // Returns false so callers can write return Fail(...).
    bool Fail(const char* aWhy) {
        if (FError.empty()) FError = aWhy;
        return false;
    }
    bool AtEnd() const { return FAt >= FText.size(); }
    // At the end it yields '\0', so tests such as Peek() == aClose fail without separate bounds
    // checks.
    char Peek() const { return AtEnd() ? '\0' : FText[FAt]; }
    void SkipBlanks() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r'))
            ++FAt;
    }
    void NewLine(int aDepth) {
        FOut += '\n';
        FOut.append(static_cast<size_t>(aDepth) * 4, ' ');
    }

    bool Value(int aDepth) {
        if (AtEnd()) return Fail("the text ends where a value was expected");
        switch (Peek()) {
        case '{': return Container(aDepth, '}');
        case '[': return Container(aDepth, ']');
        case '"': return String();
        case 't': return Word("true");
        case 'f': return Word("false");
        case 'n': return Word("null");
        default: return Number();
        }
    }

    // An object or an array: an object's members are a string, a colon and a value.
    bool Container(int aDepth, char aClose) {
        // The depth is checked before descending, so recursion never goes deeper than MaxJsonDepth
        // levels.
        if (aDepth >= MaxJsonDepth) return Fail("nested too deeply");
        FOut += FText[FAt++];
        SkipBlanks();
        // An empty container stays on one line: "[ ]" becomes "[]".
        if (Peek() == aClose) {
            FOut += FText[FAt++];
            return true;
        }
        // Each element starts on its own line one level deeper: {"a":[1,2]} becomes {, then "a": [
        // at four blanks, then 1, and 2 at eight, then ] at four and } at none.
        for (;;) {
            NewLine(aDepth + 1);
            if (aClose == '}') {
                if (Peek() != '"') return Fail("a member's name must be a string");
                if (!String()) return false;
                SkipBlanks();
                if (Peek() != ':') return Fail("a colon must follow a member's name");
                ++FAt;
                FOut += ": ";
                SkipBlanks();
            }
            if (!Value(aDepth + 1)) return false;
            SkipBlanks();
            if (Peek() == ',') {
                // The comma is copied right after its value, and the next turn's NewLine starts
                // the following line; "[1,]" then fails at "]" with "not a JSON value".
                FOut += FText[FAt++];
                SkipBlanks();
                continue;
            }
            if (Peek() != aClose)
                return Fail(aClose == '}' ? "a comma or } was expected" : "a comma or ] was expected");
            // The closing bracket goes back to the container's own depth.
            NewLine(aDepth);
            FOut += FText[FAt++];
            return true;
        }
    }

    // Copied as written, escapes and all, once they are found valid.
    bool String() {
        // start keeps the opening quote, so the whole string, quotes included, is copied in one
        // piece once it has been checked.
        const size_t start = FAt++;
        for (;;) {
            if (AtEnd()) return Fail("a string is not closed");
            const auto c = static_cast<unsigned char>(FText[FAt]);
            if (c == '"') break;
            // Raw octets from 0x80 up pass unchecked; UTF-8 is not validated.
            if (c < 0x20) return Fail("a control character inside a string");
            if (c == '\\') {
                ++FAt;
                const char escaped = Peek();
                // The four octets after "u" must be hex digits; FAt is moved onto the last of
                // them, and the step at the end of the loop moves past it.
                if (escaped == 'u') {
                    for (int i = 1; i <= 4; ++i)
                        if (FAt + static_cast<size_t>(i) >= FText.size() ||
                            !IsHexDigit(FText[FAt + static_cast<size_t>(i)]))
                            return Fail("\\u must be followed by four hexadecimal digits");
                    FAt += 4;
                } else if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos ||
                           AtEnd()) {
                    // A backslash at the end also lands here, since the '\0' that Peek gives is
                    // not in the set.
                    return Fail("an unknown escape in a string");
                }
            }
            ++FAt;
        }
        ++FAt;
        FOut.append(FText.substr(start, FAt - start));
        return true;
    }

    bool Number() {
        const size_t start = FAt;
        if (Peek() == '-') ++FAt;
        // A leading zero takes no more digits, so "-0" and "0.5" pass while "01" stops after the
        // zero.
        if (Peek() == '0') {
            ++FAt;
        } else if (IsDigit(Peek())) {
            while (IsDigit(Peek()))
                ++FAt;
        } else {
            // "x" gives "not a JSON value", while "-x" gives "a digit must follow the minus sign".
            return Fail(FAt == start ? "not a JSON value" : "a digit must follow the minus sign");
        }
        if (Peek() == '.') {
            ++FAt;
            if (!IsDigit(Peek())) return Fail("a digit must follow the decimal point");
            while (IsDigit(Peek()))
                ++FAt;
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++FAt;
            if (Peek() == '+' || Peek() == '-') ++FAt;
            if (!IsDigit(Peek())) return Fail("an exponent needs digits");
            while (IsDigit(Peek()))
                ++FAt;
        }
        FOut.append(FText.substr(start, FAt - start));
        return true;
    }

    bool Word(std::string_view aWord) {
        // substr stops at the end of the text, so a cut word such as "tr" compares shorter and
        // fails.
        if (FText.substr(FAt, aWord.size()) != aWord) return Fail("not a JSON value");
        FAt += aWord.size();
        FOut.append(aWord);
        return true;
    }

    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    std::string_view FText;
    size_t FAt = 0;
    std::string FOut;
    std::string FError;
};

} // namespace

TkezJsonLayout LayOutJson(std::string_view aText) { return TJsonLayouter(aText).Run(); }

} // namespace kez
