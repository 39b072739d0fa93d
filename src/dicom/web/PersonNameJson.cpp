#include "dicom/web/PersonNameJson.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcjson.h>

#include <algorithm>
#include <ostream>

namespace {

const char* const jsonComponentGroupNames[] = {"Alphabetic", "Ideographic", "Phonetic"};
constexpr unsigned jsonLastComponentGroup = 2;

// Where a scan for the next significant character stops short of one.
enum class PersonNameStretch {
    Values,  // at a value separator, which starts the next value
    Value,  // past a value separator
    ComponentGroup,  // at a value or component group separator
};

class PersonNameScan {
public:
    PersonNameScan(const char* text, const char* end) : m_at(text), m_end(end) { }

    // Moves to the next significant character within the stretch, counting the component and
    // group separators passed; false when the stretch ends first. At the end of the text the
    // values go on only for an empty value after a last separator, which is written as null.
    bool next(PersonNameStretch stretch)
    {
        for (; m_at != m_end; ++m_at) {
            switch (*m_at) {
            case '\\':
                if (stretch == PersonNameStretch::ComponentGroup)
                    return false;
                if (stretch == PersonNameStretch::Value)
                    ++m_at;
                startValue();
                return stretch == PersonNameStretch::Values;
            case '=':
                if (stretch == PersonNameStretch::ComponentGroup)
                    return false;
                nextComponentGroup();
                break;
            case '^':
                ++m_emptyComponents;
                break;
            case ' ':
                break;
            default:
                return true;
            }
        }
        return stretch == PersonNameStretch::Values && m_emptyValueFollows;
    }

    void writeValue(std::ostream& out, DcmJsonFormat& format)
    {
        m_emptyValueFollows = false;
        if (!next(PersonNameStretch::Value)) {
            out << "null";
            return;
        }
        out << '{' << format.newline();
        ++format.indent();
        writeComponentGroup(out, format);
        while (next(PersonNameStretch::Value)) {
            out << ',' << format.newline();
            writeComponentGroup(out, format);
        }
        out << format.newline() << --format.indent() << '}';
    }

private:
    void startValue()
    {
        m_emptyComponents = 0;
        m_componentGroup = 0;
        m_emptyValueFollows = true;
    }

    // A group beyond the third is skipped up to the next separator.
    void nextComponentGroup()
    {
        if (m_componentGroup < jsonLastComponentGroup) {
            m_emptyComponents = 0;
            ++m_componentGroup;
            return;
        }
        while (++m_at != m_end && *m_at != '\\' && *m_at != '=') { }
        --m_at;
    }

    void writeComponentGroup(std::ostream& out, DcmJsonFormat& format)
    {
        out << format.indent() << '"' << jsonComponentGroupNames[m_componentGroup] << "\":" << format.space() << '"';
        writeComponent(out);
        while (next(PersonNameStretch::ComponentGroup))
            writeComponent(out);
        out << '"';
    }

    // From the significant character at hand to the next separator, without trailing spaces and,
    // as the toolkit reads it, only up to a NUL.
    void writeComponent(std::ostream& out)
    {
        for (; m_emptyComponents > 0; --m_emptyComponents)
            out << '^';
        const char* const begin = m_at;
        while (++m_at != m_end && *m_at != '\\' && *m_at != '=' && *m_at != '^') { }
        const char* last = m_at - 1;
        while (*last == ' ')
            --last;
        const char* const stop = std::find(begin, last + 1, '\0');
        DcmJsonFormat::escapeControlCharacters(out, OFString(begin, size_t(stop - begin)));
    }

    const char* m_at;
    const char* const m_end;
    unsigned m_componentGroup = 0;
    unsigned m_emptyComponents = 0;
    bool m_emptyValueFollows = false;
};

}  // namespace

void PersonNameJson::writeValues(std::ostream& out, const char* text, const char* end, DcmJsonFormat& format)
{
    PersonNameScan scan(text, end);
    if (!scan.next(PersonNameStretch::Values))
        return;
    format.printValuePrefix(out);
    scan.writeValue(out, format);
    while (scan.next(PersonNameStretch::Values)) {
        format.printNextArrayElementPrefix(out);
        scan.writeValue(out, format);
    }
    format.printValueSuffix(out);
}
