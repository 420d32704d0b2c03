// An ordered list of text lines with name=value helpers (server and client properties, settings).
#pragma once

#include "kezBase_Classes.h"

#include <string>
#include <string_view>
#include <vector>

namespace kez {

/// A list of lines, some of them name=value pairs; indexes start at 0.
class TkezStringList : public TObject {
public:
    /// Iterates over the lines in order.
    using const_iterator = std::vector<std::string>::const_iterator;

    /// The number of lines.
    int Count() const noexcept { return static_cast<int>(FLines.size()); }
    /// The line at aIndex; raises std::out_of_range outside 0..Count()-1.
    const std::string& Strings(int aIndex) const { return FLines.at(static_cast<size_t>(aIndex)); }
    /// As Strings.
    const std::string& operator[](int aIndex) const { return Strings(aIndex); }
    /// Replaces the line at aIndex; raises std::out_of_range outside 0..Count()-1.
    void SetStrings(int aIndex, std::string aLine) {
        FLines.at(static_cast<size_t>(aIndex)) = std::move(aLine);
    }

    /// Appends aLine and returns its index.
    int Add(std::string aLine);
    /// Appends "name=value" (with the list's separator) and returns its index.
    int AddPair(std::string_view aName, std::string_view aValue);
    /// Removes the line at aIndex, which must be within 0..Count()-1 (not checked).
    void Delete(int aIndex);
    /// Removes every line.
    void Clear() noexcept { FLines.clear(); }
    /// The index of the first line equal to aLine (case matters), or -1.
    int IndexOf(std::string_view aLine) const;

    /// The character between a name and its value; '=' by default.
    char NameValueSeparator() const noexcept { return FNameValueSeparator; }
    /// Applies to the lines read and written from then on.
    void SetNameValueSeparator(char aSeparator) noexcept { FNameValueSeparator = aSeparator; }

    /// The part before the first separator; a line without separator is all name.
    std::string_view Names(int aIndex) const;
    /// The part after the first separator; empty when there is none.
    std::string_view ValueFromIndex(int aIndex) const;
    /// The index of the first line named aName (case matters), or -1.
    int IndexOfName(std::string_view aName) const;
    /// The value of the first line named aName, or empty.
    std::string Values(std::string_view aName) const;
    /// Replaces the value of the first line named aName or appends a line; an empty value deletes the line.
    void SetValues(std::string_view aName, std::string_view aValue);

    /// The lines joined by "\n"; SetText splits at "\n" and drops a "\r" before it.
    std::string Text() const;
    /// Replaces the lines with those of aText.
    void SetText(std::string_view aText);

    /// The first line.
    const_iterator begin() const noexcept { return FLines.begin(); }
    /// Past the last line.
    const_iterator end() const noexcept { return FLines.end(); }

private:
    std::vector<std::string> FLines;
    char FNameValueSeparator = '=';
};

} // namespace kez
