/*
 * Checks the table of interface texts, in which names lead to built-in Russian texts that a
 * language file can replace at run time. Catalogue::instance() is one object for the whole
 * process, so a loaded language would show in later tests if cleanup did not restore the built-in
 * one. msg gives the current text as a QString and text1251 gives it as Windows-1251 bytes. A
 * successful load emits languageChanged, and trouble in a file goes to the process log, which some
 * tests point at a file of their own. The last test switches languages while other threads read.
 */
#include "core/Catalogue.h"
#include "core/Cp1251.h"
#include "core/TLogSession.h"
#include "support/TempDataDir.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>

using namespace qv::core;
using namespace Qt::StringLiterals;

class tst_Catalogue : public QObject
{
    Q_OBJECT

    static QString englishFile() { return QStringLiteral(QUORVEX_SOURCE_DIR "/lang/en.lng"); }

private Q_SLOTS:
    // Qt Test calls this after each test function and after each data row. An empty path selects
    // the built-in texts, so it undoes whatever the test loaded, even if the test stopped halfway.
    void cleanup() { QVERIFY(Catalogue::instance().load(QString())); }

    void everyNameHasABuiltInText()
    {
        const QList<QString> &names = Catalogue::names();
        // Adding or dropping a name means changing 155 in both lines. A set drops duplicates, so
        // the second line fails if a name is listed twice.
        QCOMPARE(names.size(), 155);
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 155);
        for (const QString &name : names) {
            QVERIFY2(name.startsWith(QLatin1String("msg_")) || name.startsWith(QLatin1String("txt_"))
                         || name.startsWith(QLatin1String("ListHeaderTypeStr"))
                         || name.startsWith(QLatin1String("ViewHeaderTypeStr")),
                     qPrintable(name));
            const QString text = Catalogue::builtInText(name);
            // msg answers an unknown name with the name itself, so a text equal to its name would
            // look just like a missing entry.
            QVERIFY2(!text.isEmpty() && text != name, qPrintable(name));
            // Holds only while no language file is loaded.
            QCOMPARE(msg(name), text);
            // Every built-in text is Russian/ASCII and survives the trip to
            // Windows-1251 unchanged.
            QCOMPARE(fromCp1251(Catalogue::instance().text1251(name)), text);
        }
        // Pins both ends of the list. It is not in plain character code order, in which the lower
        // case msg_ and txt_ names would come after ViewHeaderTypeStr2.
        QCOMPARE(names.first(), QStringLiteral("ListHeaderTypeStr0"));
        QCOMPARE(names.last(), QStringLiteral("ViewHeaderTypeStr2"));
    }

    void quotedBuiltInTexts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        // Names are plain ASCII and texts are UTF-8, hence the two different decoders.
        const auto row = [](const char *name, const char *text) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromUtf8(text);
        };
        row("ListHeaderTypeStr0", "Вероятность спама");
        row("ListHeaderTypeStr7", "Размер (байт)");
        row("ListHeaderTypeStr10", "Найден e-mail");
        row("ViewHeaderTypeStr2", "Тема");
        row("msg_CloseQuery", "Вы действительно хотите завершить работу программы?\r\n\r\nВы не сможете принимать "
                              "почту если ваш почтовый клиент работает через Quorvex.");
        // msg hands out the raw text: %s and %d stay in place until formatCatalogue fills them in.
        row("msg_ConfirmDeleteAcc", "Вы действительно хотите удалить почтовый ящик \"%s\" из списка?");
        row("msg_virdb_updated", "Обновление вирусной базы успешно выполнено. Добавлено описание %d вирусов.");
        row("msg_Acc_Exists", "Почтовый ящик с указанным именем уже существует. Задайте другое имя.");
        row("msg_empty_cond", "Невозможно создать правило. Заполните все условия и действия верными данными.");
        row("msg_NoAccounts", "Проверка почты невозможна. Не указано ни одного почтового ящика.");
        row("msg_Test_BadPassword", "Невозможно подключиться к серверу. Задан неверный пароль.");
        row("msg_no_headers", "Вы не указали ни одного заголовка для отображения информации о письмах. "
                              "Применение настроек невозможно.");
        row("msg_MailFound", "В программе имеются необработанные письма, вы желаете их обработать перед закрытием?");
        // The ~, # and $ marks are part of the stored text and have to come through msg untouched,
        // as do the quotes and digit patterns in the rows below.
        row("txt_rules9", "~Искать сообщения~ относящиеся к #категории#");
        row("msg_attach_log", "Прикрепите, пожалуйста, к письму лог-файл:");
        row("msg_status_logout", "Не удалось соединиться");
        row("msg_now_backup2", "Базы данных анализатора...");
        row("txt_LangInternal", "(встроенный)");
        row("txt_NewRule", "Новое правило #%d");
        row("txt_codeword", "Правило \"Кодовое слово\"");
        row("txt_rules1", "~Искать сообщения,~ содержащие #адресатов# в поле \"От:\"");
        row("txt_acts1", "$Пометить как #спам/не спам#$");
        row("txt_AndOr1", "#или#");
        row("txt_volume_total", "\"Общий: \"##0.00 \"Мбайт\"");
        row("txt_dw_avg", "\"Средняя скорость закачки:\" ##0.00 \"Кбайт/с\"");
        row("txt_CancelTasks",
            "В очереди заданий есть незавершенные задания. Вы действительно хотите прервать их выполнение?");
        row("txt_RuleTitle", "Применить данное правило при получении сообщения");
    }
    void quotedBuiltInTexts()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QCOMPARE(msg(name), text);
    }

    // Misspellings the built-in texts once had.
    void builtInTextsSpelledRight()
    {
        // Several entries are stems, so one of them covers a word in all its endings. The search
        // heeds letter case, which is why some appear with both a capital and a small first
        // letter.
        const QStringList wrong = {u"яшик"_s,      u"действително"_s, u"данныи"_s,   u"не возможн"_s,
                                   u"Не возможн"_s, u"подключится"_s,  u"Не верн"_s,  u"не верн"_s,
                                   u"Приминение"_s, u"Добавленно"_s,   u"относяш"_s,  u"не обработанн"_s};
        for (const QString &name : Catalogue::names()) {
            for (const QString &typo : wrong)
                QVERIFY2(!msg(name).contains(typo), qPrintable(name + u": "_s + msg(name)));
        }
    }

    void unknownNameGivesTheName()
    {
        // An unknown name comes back as itself in both forms, never as an empty text, so a wrong
        // name can be seen on screen.
        QCOMPARE(msg(u"msg_NoSuchThing"), QStringLiteral("msg_NoSuchThing"));
        QCOMPARE(Catalogue::instance().text1251(u"msg_NoSuchThing"), QByteArray("msg_NoSuchThing"));
    }

    void formatting_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        // An inserted value is not scanned again: the %s and %d inside 100%s%d% stay as they are.
        QTest::newRow("percent in value") << QStringLiteral("a \"%s\" b") << QStringList{QStringLiteral("100%s%d%")}
                                          << QStringLiteral("a \"100%s%d%\" b");
        // Arguments are used up strictly from left to right, and %s and %d both take a string. The
        // first %s receives the text "%d", the real %d then takes 7 and the last %s takes x.
        QTest::newRow("left to right") << QStringLiteral("%s-%d-%s")
                                       << QStringList{QStringLiteral("%d"), QStringLiteral("7"), QStringLiteral("x")}
                                       << QStringLiteral("%d-7-x");
        QTest::newRow("missing argument stays") << QStringLiteral("%s and %s") << QStringList{QStringLiteral("one")}
                                                << QStringLiteral("one and %s");
        // Only %d is a placeholder here. The % before the blank and the one at the end are copied
        // as they stand.
        QTest::newRow("other percent literal") << QStringLiteral("50% of %d%") << QStringList{QStringLiteral("3")}
                                               << QStringLiteral("50% of 3%");
        // A % as the last character has nothing after it to look at, and the argument that finds
        // no placeholder is dropped.
        QTest::newRow("trailing percent") << QStringLiteral("x%") << QStringList{QStringLiteral("y")}
                                          << QStringLiteral("x%");
    }
    void formatting()
    {
        QFETCH(QString, format);
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        QCOMPARE(formatCatalogue(format, args), expected);
        QList<QByteArray> args1251;
        for (const QString &a : args)
            args1251.append(a.toLatin1());
        // The byte version has to agree with the QString version on every row. toLatin1 will do
        // because the rows are pure ASCII, where Latin-1 and Windows-1251 are the same.
        QCOMPARE(formatCatalogue1251(format.toLatin1(), args1251), expected.toLatin1());
    }

    void accountNameWithPercentIsShownUnchanged()
    {
        const QString name = QStringLiteral("100%s%d почта");
        QCOMPARE(formatCatalogue(msg(u"msg_ConfirmDeleteAcc"), {name}),
                 QStringLiteral("Вы действительно хотите удалить почтовый ящик \"100%s%d почта\" из списка?"));
    }

    void englishFileCarriesEveryName()
    {
        QFile file(englishFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Collects the names from the file itself. Asking the Catalogue would not do, as it falls
        // back to the built-in text and so hides a missing entry.
        QSet<QString> keys;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines) {
            // Passes over lines without = and lines that begin with it. Keys from the [Language]
            // part land in the set too, which does no harm since only catalogue names are looked
            // up.
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                keys.insert(QString::fromUtf8(line.left(eq)));
        }
        for (const QString &name : Catalogue::names())
            QVERIFY2(keys.contains(name), qPrintable(name));
    }

    void switchingLanguages()
    {
        Catalogue &c = Catalogue::instance();
        // Has to be connected before the first load, or the count would miss it.
        QSignalSpy changed(&c, &Catalogue::languageChanged);
        QVERIFY(c.load(englishFile()));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(c.languageId(), quint16(1033));
        QCOMPARE(c.languagePath(), englishFile());
        QCOMPARE(msg(u"msg_Warning"), QStringLiteral("Warning"));
        // Escapes become the CR LF the built-in text carries.
        QVERIFY(msg(u"msg_CloseQuery").contains(QLatin1String("quit the program?\r\n\r\nYou will")));
        // The count captions keep their trailing blank.
        QCOMPARE(msg(u"txt_count_spam"), QStringLiteral("Spam: "));
        QCOMPARE(c.text1251(u"msg_ConfirmDeleteAcc"),
                 QByteArray("Do you really want to delete the mailbox \"%s\" from the list?"));

        // Keeps every English text so that a second load can be compared with the first; a text
        // left over from the built-in table in between would show up as a difference.
        QHash<QString, QString> first;
        for (const QString &name : Catalogue::names())
            first.insert(name, msg(name));
        QVERIFY(c.load(QString()));
        // 1049 is the id of the built-in texts, 1033 above the one that en.lng declares.
        QCOMPARE(c.languageId(), quint16(1049));
        for (const QString &name : Catalogue::names())
            QCOMPARE(msg(name), Catalogue::builtInText(name));
        QVERIFY(c.load(englishFile()));
        for (const QString &name : Catalogue::names())
            QCOMPARE(msg(name), first.value(name));
        // Three successful loads, English, built-in and English again, with one signal each.
        QCOMPARE(changed.count(), 3);
    }

    void missingNamesFallBackToBuiltIn()
    {
        qv::test::TempDataDir dir;
        TLogSession log(dir.file(QStringLiteral("log.txt")), 1048576);
        TLogSession::setProcessLog(&log);
        dir.write(QStringLiteral("part.lng"), QByteArray("\xEF\xBB\xBF[Language]\r\nId=1058\r\nName=Українська\r\n"
                                                         "[Texts]\r\nmsg_Warning=Увага\r\n"
                                                         "msg_NoSuchName=x\r\n"
                                                         "garbage line\r\n"
                                                         "txt_wh= a\\tb\\\\c\\q \r\n"));
        // Unknown names and lines without = are logged and passed over; they do not make the load
        // fail.
        QVERIFY(Catalogue::instance().load(dir.file(QStringLiteral("part.lng"))));
        // Detaches the log before the local object it points to goes out of scope.
        TLogSession::setProcessLog(nullptr);
        QCOMPARE(Catalogue::instance().languageId(), quint16(1058));
        QCOMPARE(msg(u"msg_Warning"), QStringLiteral("Увага"));
        QCOMPARE(msg(u"txt_wh"), QStringLiteral(" a\tb\\c\\q "));
        // The file has no line for this name, so the built-in Russian text shows although another
        // language is current.
        QCOMPARE(msg(u"msg_Information"), QStringLiteral("Информация"));
        const QByteArray logged = dir.read(QStringLiteral("log.txt"));
        QVERIFY(logged.contains("unknown name \"msg_NoSuchName\""));
        QVERIFY(logged.contains("line 7: no name=text"));
    }

    void badFilesKeepTheCurrentLanguage_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("reason");
        // CF opens a two-byte UTF-8 sequence, but F0 cannot continue one, so the bytes are
        // invalid.
        QTest::newRow("not utf-8") << QByteArray("[Language]\nId=1033\n[Texts]\nmsg_Warning=\xCF\xF0\xE8\n")
                                   << QByteArray("not valid UTF-8");
        QTest::newRow("no header") << QByteArray("[Texts]\nmsg_Warning=Hi\n") << QByteArray("no [Language]");
        // Ids are 16 bits wide, at most 65535. Without a range check 70000 would wrap to 4464 and
        // pass for a valid id.
        QTest::newRow("bad id") << QByteArray("[Language]\nId=70000\n") << QByteArray("bad language Id");
        // The length is given because the first byte is NUL, where the literal would otherwise
        // end.
        QTest::newRow("binary") << QByteArray("\x00\x01\x02[Lang", 8) << QByteArray("no [Language]");
        // One byte more than the largest size accepted.
        QTest::newRow("too large") << QByteArray(Catalogue::kMaxLanguageFileSize + 1, 'a')
                                   << QByteArray("too large");
    }
    void badFilesKeepTheCurrentLanguage()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, reason);
        qv::test::TempDataDir dir;
        // Loads English first, so that a failed load can be seen to keep it; falling back to the
        // built-in texts would fail the checks below.
        QVERIFY(Catalogue::instance().load(englishFile()));
        TLogSession log(dir.file(QStringLiteral("log.txt")), 1048576);
        TLogSession::setProcessLog(&log);
        dir.write(QStringLiteral("bad.lng"), content);
        QVERIFY(!Catalogue::instance().load(dir.file(QStringLiteral("bad.lng"))));
        QVERIFY(!Catalogue::instance().load(dir.file(QStringLiteral("missing.lng"))));
        TLogSession::setProcessLog(nullptr);
        QCOMPARE(Catalogue::instance().languageId(), quint16(1033));
        QCOMPARE(msg(u"msg_Warning"), QStringLiteral("Warning"));
        const QByteArray logged = dir.read(QStringLiteral("log.txt"));
        QVERIFY2(logged.contains("error: load language file") && logged.contains(reason), logged.constData());
    }

    void listingLanguages()
    {
        qv::test::TempDataDir dir;
        QVERIFY(QFile::copy(englishFile(), dir.file(QStringLiteral("en.lng"))));
        dir.write(QStringLiteral("uk.lng"), QByteArray("[Language]\nId=1058\nName=Ukrainian\n"));
        dir.write(QStringLiteral("broken.lng"), QByteArray("nothing here"));
        dir.write(QStringLiteral("noname.lng"), QByteArray("[Language]\nId=1031\n"));
        dir.write(QStringLiteral("other.txt"), QByteArray("[Language]\nId=1036\n"));
        // The files written above lie in the data folder below dir.path(), as the path check on
        // the second entry confirms.
        const QList<LanguageInfo> list = availableLanguages(dir.path() + QStringLiteral("/data"));
        // The built-in entry comes first, followed by three files. broken.lng has no [Language]
        // part and other.txt has the wrong extension, so both are left out.
        QCOMPARE(list.size(), 4);
        QCOMPARE(list[0].id, quint16(1049));
        QCOMPARE(list[0].name, QStringLiteral("(встроенный)"));
        QVERIFY(list[0].path.isEmpty());
        QCOMPARE(list[1].id, quint16(1033));
        QCOMPARE(list[1].name, QStringLiteral("English"));
        QCOMPARE(list[1].path, dir.file(QStringLiteral("en.lng")));
        QCOMPARE(list[2].id, quint16(1031));
        // A file without a Name line is listed under its file name without the extension.
        QCOMPARE(list[2].name, QStringLiteral("noname"));
        QCOMPARE(list[3].id, quint16(1058));

        // The built-in entry is named in the current language.
        QVERIFY(Catalogue::instance().load(englishFile()));
        QCOMPARE(availableLanguages(dir.path() + QStringLiteral("/data")).first().name,
                 QStringLiteral("(built-in)"));

        // Finds the file by the id declared in it. 1049 needs no file since it is built in, while
        // 1040 belongs to no file here, so that call fails and 1049 stays current.
        QVERIFY(Catalogue::instance().loadLanguageId(1058, dir.path() + QStringLiteral("/data")));
        QCOMPARE(Catalogue::instance().languageId(), quint16(1058));
        QVERIFY(Catalogue::instance().loadLanguageId(1049, dir.path() + QStringLiteral("/data")));
        QCOMPARE(msg(u"msg_Warning"), QStringLiteral("Внимание"));
        QVERIFY(!Catalogue::instance().loadLanguageId(1040, dir.path() + QStringLiteral("/data")));
        QCOMPARE(Catalogue::instance().languageId(), quint16(1049));
    }

    void readsAreSafeDuringSwitches()
    {
        const QString russian = Catalogue::builtInText(u"msg_Test_OK");
        // Repeats the text en.lng holds for msg_Test_OK, so the two have to change together. A
        // reader may see this text or the Russian one and nothing else.
        const QString english = QStringLiteral("Connected to the mailbox successfully.");
        std::atomic<bool> stop{false};
        // The threads count failures instead of asserting: a failed QVERIFY just returns from the
        // function it stands in, which would be the lambda and not the test.
        std::atomic<int> torn{0};
        std::atomic<int> reads{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 3; ++t) {
            readers.emplace_back([&] {
                while (!stop.load()) {
                    const QString s = msg(u"msg_Test_OK");
                    const QByteArray b = Catalogue::instance().text1251(u"msg_Test_OK");
                    // A switch may fall between the two reads, so s and b can be in different
                    // languages. For that reason b is tested only for being non-empty and not
                    // compared with s.
                    if ((s != russian && s != english) || b.isEmpty())
                        ++torn;
                    ++reads;
                }
            });
        }
        // Even rounds load English and odd ones the built-in texts, so round 99 ends on the
        // built-in language.
        for (int i = 0; i < 100; ++i)
            QVERIFY(Catalogue::instance().load(i % 2 ? QString() : englishFile()));
        // The readers loop until they see this flag, so it has to be set before the join.
        stop = true;
        for (std::thread &t : readers)
            t.join();
        QCOMPARE(torn.load(), 0);
        // Without a single read the count of torn texts would be 0 and prove nothing.
        QVERIFY(reads.load() > 0);
    }
};

QTEST_GUILESS_MAIN(tst_Catalogue)
#include "tst_Catalogue.moc"
