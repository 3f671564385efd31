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
#include "runframe.h"
#include "records.h"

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
    e2e::TempDir dir;
};

using sulvan_test::article;
