// A numeric locale whose decimal point is a comma, built for the test with localedef into
// a folder of its own (no installed locale needed): the locale of many users, under which
// strtof, printf and friends read and write "1,5".
//
//   kvtest::DecimalCommaLocale comma;            // builds it (about 50 ms; call off the watchdog)
//   kvtest::DecimalCommaLocale::Scope scope(comma); // LC_NUMERIC is the comma locale until the end
#pragma once

#include "Tests/Support/RunCommand.h"
#include "Tests/Support/TempFolder.h"

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace kvtest {

class DecimalCommaLocale {
public:
    static constexpr const char* kName = "kv_decimal_comma";

    DecimalCommaLocale() : m_folder("kv-locale")
    {
        // Only the characters the definition uses: localedef then needs no charmap of
        // the system's.
        std::ofstream(m_folder.path() / "charmap") << "<code_set_name> KV-COMMA\n"
                                                      "<mb_cur_min> 1\n"
                                                      "<mb_cur_max> 1\n"
                                                      "CHARMAP\n"
                                                      "<U002C> /x2c COMMA\n"
                                                      "<U002E> /x2e FULL STOP\n"
                                                      "<U0033> /x33 DIGIT THREE\n"
                                                      "<U003B> /x3b SEMICOLON\n"
                                                      "END CHARMAP\n";
        std::ofstream(m_folder.path() / "definition") << "LC_NUMERIC\n"
                                                         "decimal_point \",\"\n"
                                                         "thousands_sep \".\"\n"
                                                         "grouping 3;3\n"
                                                         "END LC_NUMERIC\n";
        // -c: the other categories are left undefined on purpose (localedef warns).
        m_output = runCommand("localedef -c -i " + (m_folder.path() / "definition").string() + " -f " +
                              (m_folder.path() / "charmap").string() + " " + (m_folder.path() / kName).string())
                       .text;
    }

    bool ok() const { return std::filesystem::exists(m_folder.path() / kName / "LC_NUMERIC"); }
    // What localedef said, for a failure message.
    const std::string& output() const { return m_output; }
    std::string folder() const { return m_folder.path().string(); }

    // LC_NUMERIC set to the comma locale for a scope and put back as it was (with LOCPATH).
    class Scope {
    public:
        explicit Scope(const DecimalCommaLocale& locale)
        {
            if (const char* old = std::getenv("LOCPATH"))
                m_oldPath = old;
            if (const char* old = std::setlocale(LC_NUMERIC, nullptr))
                m_oldLocale = old;
            ::setenv("LOCPATH", locale.folder().c_str(), 1);
            m_set = std::setlocale(LC_NUMERIC, kName) != nullptr;
        }
        ~Scope()
        {
            std::setlocale(LC_NUMERIC, m_oldLocale.c_str());
            if (m_oldPath)
                ::setenv("LOCPATH", m_oldPath->c_str(), 1);
            else
                ::unsetenv("LOCPATH");
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        bool set() const { return m_set; }

    private:
        std::optional<std::string> m_oldPath;
        std::string m_oldLocale = "C";
        bool m_set = false;
    };

private:
    TempFolder m_folder;
    std::string m_output;
};

} // namespace kvtest
