#pragma once

#include <QByteArray>
#include <QString>

// Mail text and every stored text live inside the program as Windows-1251
// bytes; these two functions are the only crossing to Unicode (the screen,
// file names, UTF-8 on the command line).
namespace qv::core {

QString fromCp1251(QByteArrayView bytes);

// Characters that Windows-1251 lacks become `replacement`.
QByteArray toCp1251(QStringView text, char replacement = '?');

// Windows-1251 upper case of one byte (Latin and Cyrillic letters; other
// bytes unchanged).
char upperCp1251(char c);
QByteArray upperCp1251(QByteArrayView bytes);
char lowerCp1251(char c);
QByteArray lowerCp1251(QByteArrayView bytes);

} // namespace qv::core
