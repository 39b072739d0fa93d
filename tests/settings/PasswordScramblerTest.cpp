#include "settings/PasswordScrambler.h"

#include <gtest/gtest.h>

TEST(PasswordScramblerTest, ScramblingTwiceGivesTheTextBack)
{
    EXPECT_EQ(scrambleKey().size(), 64);
    EXPECT_TRUE(scramblePassword(QString()).isEmpty());
    const QString texts[] = {QStringLiteral("s3cr3t!"), QStringLiteral("Пароль-密码-\xF0\x9F\x94\x91"),
                             QString(130, QLatin1Char('x')) + QStringLiteral("tail")};
    for (const QString& text : texts) {
        const QString scrambled = scramblePassword(text);
        EXPECT_EQ(scrambled.size(), text.size());
        EXPECT_NE(scrambled, text);
        EXPECT_EQ(scramblePassword(scrambled), text);
    }
    // The key repeats from its start at position 64.
    const QString repeated = scramblePassword(QString(128, QLatin1Char('a')));
    EXPECT_EQ(repeated.left(64), repeated.mid(64));
}

TEST(PasswordScramblerTest, OnlyTheKeyByteItselfScramblesToZero)
{
    const QByteArray key = scrambleKey();
    const QString keyChar(QChar(ushort(uchar(key.at(0)))));
    EXPECT_EQ(scramblePassword(keyChar).at(0).unicode(), 0);
    // No character that a password is typed with (Latin-1 apart from control codes) becomes the
    // code unit 0, which a PostgreSQL text column refuses.
    for (ushort code = 0x20; code <= 0xFF; ++code) {
        if (code >= 0x7F && code <= 0x9F)
            continue;
        const QString scrambled = scramblePassword(QString(64, QChar(code)));
        EXPECT_FALSE(scrambled.contains(QChar(0))) << code;
    }
}
