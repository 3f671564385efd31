#pragma once
// Unit-test fixture: fresh driver state, the result files in a temporary
// directory (cPath), and helpers to read them back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console.h"
#include "conv_o.h"
#include "dos.h"
#include "e2e.h"
#include "frame.h"

class SulvanUnit : public ::testing::Test {
protected:
    void SetUp() override {
        vResetState();
        std::strcpy(cPath, (dir.path() + "/").c_str());
        iErrorHandle = open_file("error.dat");
        iStatHandle = open_file("status.dat");
        iNameHandle = open_file("name.dat");
    }
    void TearDown() override {
        for (std::int16_t* h : {&iErrorHandle, &iStatHandle, &iNameHandle, &DrvDesc})
            if (*h > 0) dos::close(*h);
        vResetState();
    }
    std::int16_t open_file(const std::string& name) {
        return static_cast<std::int16_t>(
            dos::open(dir.file(name).c_str(), dos::CREAT | dos::TRUNC | dos::RDWR | dos::TEXT));
    }
    // The exchange file with these bytes, opened as the FILE= reader does.
    void exchange(const std::string& bytes) {
        dir.write("COM.DAT", bytes);
        DrvDesc = static_cast<std::int16_t>(dos::open(dir.file("COM.DAT").c_str(), dos::RDWR | dos::TEXT));
        lFileLength = dos::filelength(DrvDesc);
    }
    // An error line as error.dat holds it.
    static std::string line60(const std::string& text) { return text + std::string(60 - text.size(), ' ') + "\r\n"; }

    e2e::TempDir dir;
};

// An article line of the exchange file: 68 characters and CR LF.
inline std::string article(const std::string& number, const std::string& price, const std::string& name,
                           char mark, const std::string& vat) {
    std::string s(68, '.');
    s.replace(0, 13, number);
    s.replace(23, 8, price);
    std::string n = name;
    n.resize(30, ' ');
    s.replace(32, 30, n);
    s[63] = mark;
    s.replace(66, 2, vat);
    return s + "\r\n";
}
