// Inputs whose bytes no other test in the process reads, so that no verdict the engine keeps for the
// life of the process covers them and reading them takes a vetter.
#pragma once

#include "CraftedPdfs.h"

#include <QByteArray>

#include <random>

// Bytes of the given size, letters drawn at random.
inline QByteArray DistinctBytes(qint64 size)
{
    static std::mt19937 generator(std::random_device{}());
    QByteArray bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>('a' + generator() % 23);
    return bytes;
}

// A valid one-page document of about `size` bytes (at least 100).
inline QByteArray UniquePdf(qint64 size)
{
    QByteArray pdf = CraftedPdfs::XrefBombBehindADocument(1, size).benign;
    return pdf.replace(10, 40, DistinctBytes(40));  // inside the first padding comment line
}
