/*
 * TStringList keeps an ordered vector of string and untyped-pointer pairs, either in insertion
 * order or, once sorted, in the order compare gives, where CaseSensitive chooses case-sensitive or
 * case-insensitive comparison. In sorted mode AddObject and IndexOf go through the binary search
 * in Find, and Duplicates decides whether an equal string is ignored, rejected with EListError or
 * inserted. Line text, delimited text, name=value lookups and file loading are built on Add, Clear
 * and the indexed accessors. Accessors reject an out-of-range index with EListError.
 */
#include "platform/Classes.h"

#include "platform/FileIO.h"

#include <cerrno>
#include "platform/Rtl.h"
#include "platform/SysUtils.h"
#include "platform/SystemText.h"

#include <algorithm>

// Valid indices are 0..Count()-1; the indexed accessors call this before touching items_.
void TStringList::check(int i) const
{
    if (i < 0 || i >= Count())
        throw EListError("List index out of bounds (" + std::to_string(i) + ")");
}

int TStringList::compare(const std::string &a, const std::string &b) const
{
    return CaseSensitive ? Rtl::AnsiCompareStr(a, b) : Rtl::AnsiCompareText(a, b);
}

const std::string &TStringList::operator[](int i) const
{
    check(i);
    return items_[size_t(i)].s;
}

void TStringList::Put(int i, const std::string &s)
{
    check(i);
    items_[size_t(i)].s = s;
}

void *TStringList::Objects(int i) const
{
    check(i);
    return items_[size_t(i)].o;
}

void TStringList::PutObject(int i, void *o)
{
    check(i);
    items_[size_t(i)].o = o;
}

int TStringList::Add(const std::string &s) { return AddObject(s, nullptr); }

int TStringList::AddObject(const std::string &s, void *o)
{
    // Unsorted lists append; sorted lists use the position Find reports, which is the insertion
    // point when the string is absent.
    if (!sorted_) {
        items_.push_back({s, o});
        return Count() - 1;
    }
    int idx;
    if (Find(s, idx)) {
        if (Duplicates == dupIgnore)
            return idx;
        if (Duplicates == dupError)
            throw EListError("String list does not allow duplicates");
    }
    // Reached with dupAccept on a match, or with no match: adding "b" to [a,c] inserts it at index
    // 1.
    items_.insert(items_.begin() + idx, Item{s, o});
    return idx;
}

void TStringList::Insert(int i, const std::string &s)
{
    if (sorted_)
        throw EListError("Operation not allowed on sorted string list");
    // Count() itself is accepted here and appends.
    if (i < 0 || i > Count())
        throw EListError("List index out of bounds (" + std::to_string(i) + ")");
    items_.insert(items_.begin() + i, Item{s, nullptr});
}

void TStringList::Delete(int i)
{
    check(i);
    items_.erase(items_.begin() + i);
}

void TStringList::Clear() { items_.clear(); }

void TStringList::Exchange(int a, int b)
{
    check(a);
    check(b);
    std::swap(items_[size_t(a)], items_[size_t(b)]);
}

void TStringList::Move(int from, int to)
{
    if (from == to)
        return;
    check(from);
    check(to);
    // The item is removed before it is reinserted, so to is its index in the final list: Move(0,2)
    // on [A,B,C] gives [B,C,A].
    Item it = items_[size_t(from)];
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + to, it);
}

int TStringList::IndexOf(const std::string &s) const
{
    // With dupAccept Find lands on the first of equal strings, so the lowest matching index is
    // returned.
    if (sorted_) {
        int idx;
        return Find(s, idx) ? idx : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (compare(items_[size_t(i)].s, s) == 0)
            return i;
    return -1;
}

int TStringList::IndexOfName(const std::string &name) const
{
    // The '=' test stops a line without one from matching an empty name, since Names returns empty
    // for such a line.
    for (int i = 0; i < Count(); ++i)
        if (compare(Names(i), name) == 0 && items_[size_t(i)].s.find('=') != std::string::npos)
            return i;
    return -1;
}

int TStringList::IndexOfObject(const void *o) const
{
    for (int i = 0; i < Count(); ++i)
        if (items_[size_t(i)].o == o)
            return i;
    return -1;
}

void TStringList::Assign(const TStringList &other)
{
    if (this == &other)
        return;
    items_ = other.items_;
    // The copied items may be in any order, so a sorted target sorts them again.
    if (sorted_)
        Sort();
}

void TStringList::AddStrings(const TStringList &other)
{
    // Copying first lets other be this very list: AddObject grows items_, which would break
    // iteration over the same vector.
    std::vector<Item> copy = other.items_;
    for (const Item &it : copy)
        AddObject(it.s, it.o);
}

std::string TStringList::Text() const
{
    std::string r;
    // Every item, the last one too, ends with CR LF, so three items give three line breaks.
    for (const Item &it : items_) {
        r += it.s;
        r += "\r\n";
    }
    return r;
}

void TStringList::SetText(const std::string &text)
{
    Clear();
    // Going through Add means a sorted list sorts the lines and applies Duplicates to them.
    Rtl::ForEachLine(text, [this](std::string_view line) { Add(std::string(line)); });
}

std::string TStringList::DelimitedText(char delimiter, char quote) const
{
    std::string r;
    for (int i = 0; i < Count(); ++i) {
        const std::string &s = items_[size_t(i)].s;
        // A lone empty item is written as two quotes so that reading it back gives one empty item
        // instead of none.
        bool needQuote = s.empty() && Count() == 1;
        // Any blank or control byte, the delimiter or the quote forces quoting; a quote inside is
        // doubled, so a"b becomes "a""b".
        for (char c : s)
            if (static_cast<unsigned char>(c) <= ' ' || c == delimiter || c == quote)
                needQuote = true;
        if (i)
            r.push_back(delimiter);
        if (needQuote) {
            r.push_back(quote);
            for (char c : s) {
                r.push_back(c);
                if (c == quote)
                    r.push_back(quote);
            }
            r.push_back(quote);
        } else {
            r += s;
        }
    }
    return r;
}

void TStringList::SetDelimitedText(const std::string &text, char delimiter, char quote)
{
    Clear();
    size_t i = 0;
    const size_t n = text.size();
    auto skipBlanks = [&]() {
        // Blanks are bytes up to the space, but the delimiter is never skipped even if it is one,
        // so a tab delimiter still separates items.
        while (i < n && static_cast<unsigned char>(text[i]) <= ' ' && text[i] != delimiter)
            ++i;
    };
    skipBlanks();
    while (i < n) {
        std::string item;
        if (text[i] == quote) {
            ++i;
            while (i < n) {
                if (text[i] == quote) {
                    // A doubled quote stands for one quote; a single one closes the item, and an
                    // unclosed quote runs to the end of the text.
                    if (i + 1 < n && text[i + 1] == quote) {
                        item.push_back(quote);
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item.push_back(text[i++]);
            }
        } else {
            // An unquoted item ends at the delimiter or at a blank.
            while (i < n && text[i] != delimiter && static_cast<unsigned char>(text[i]) > ' ')
                item.push_back(text[i++]);
        }
        Add(item);
        skipBlanks();
        // Blanks alone also separate items, so "a b" gives two; a delimiter at the very end adds
        // an empty last item, so "a,b," gives three.
        if (i < n && text[i] == delimiter) {
            ++i;
            skipBlanks();
            if (i >= n)
                Add("");
        }
    }
}

std::string TStringList::CommaText() const { return DelimitedText(',', '"'); }

void TStringList::SetCommaText(const std::string &text) { SetDelimitedText(text, ',', '"'); }

std::string TStringList::Names(int i) const
{
    const std::string &s = (*this)[i];
    // Split at the first '=': "k=v=w" has name "k" and value "v=w"; a line without '=' has empty
    // name and value.
    size_t p = s.find('=');
    return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::ValueFromIndex(int i) const
{
    const std::string &s = (*this)[i];
    size_t p = s.find('=');
    return p == std::string::npos ? std::string() : s.substr(p + 1);
}

std::string TStringList::Values(const std::string &name) const
{
    int i = IndexOfName(name);
    return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(const std::string &name, const std::string &value)
{
    int i = IndexOfName(name);
    // An empty value removes the pair rather than storing "name=".
    if (value.empty()) {
        if (i >= 0)
            Delete(i);
        return;
    }
    if (i < 0)
        Add(name + "=" + value);
    else
        items_[size_t(i)].s = name + "=" + value;
}

void TStringList::SetSorted(bool on)
{
    // Turning sorting off keeps the current order; turning it on sorts once.
    if (on && !sorted_)
        Sort();
    sorted_ = on;
}

void TStringList::Sort()
{
    // The stable sort keeps strings that compare equal in their previous relative order, which
    // matters when CaseSensitive is false.
    std::stable_sort(items_.begin(), items_.end(),
                     [this](const Item &a, const Item &b) { return compare(a.s, b.s) < 0; });
}

bool TStringList::Find(const std::string &s, int &index) const
{
    int lo = 0, hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = compare(items_[size_t(mid)].s, s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                // A match moves hi below mid; setting lo to mid then ends the loop there. With
                // dupAccept the search goes on leftwards, so finding b in [a,b,b,c] ends with
                // index 1; with no match lo is the insertion point.
                if (Duplicates != dupAccept)
                    lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

void TStringList::LoadFromFile(const std::string &path)
{
    std::string bytes;
    // A file that cannot be read throws EFOpenError; a read one replaces the whole list through
    // SetText.
    if (!fileio::ReadFile(path, bytes))
        throw EFOpenError("Cannot open file " + systemtext::Name(path));
    SetText(bytes);
}

void TStringList::SaveToFile(const std::string &path) const
{
    if (!fileio::AtomicWriteFile(path, Text()))
        throw EFCreateError(fileio::WithReason("Cannot create file " + systemtext::Name(path), errno));
}

std::vector<std::string> TStringList::ToVector() const
{
    std::vector<std::string> r;
    // Only the strings are copied; the object pointers are left out.
    r.reserve(items_.size());
    for (const Item &it : items_)
        r.push_back(it.s);
    return r;
}
