#pragma once

#include "hl7/encoding/ErrorRecord.h"
#include "hl7/encoding/Repetition.h"

#include <QString>
#include <QStringList>

#include <map>

class QTextCodec;

// How the data types read their parts from the field model and write them back.
namespace hl7::types {

// The components of a repetition as parts: its own text alone when it was not split.
QList<Component> partsOf(const Repetition& repetition);
// The subcomponents of a component as parts: its own text alone when it was not split.
QList<QByteArray> piecesOf(const Component& component);
bool isBlank(const Component& component);
// The component at a 1-based position when it has own text or subcomponents.
const Component* filledComponent(const QList<Component>& parts, int position);

// The own texts of the first count parts (1-based part n at index n-1), empty where missing.
QStringList readTexts(const QList<Component>& parts, int count, QTextCodec* codec);
QStringList readPieces(const QList<QByteArray>& pieces, int count, QTextCodec* codec);
QString textOf(const Component& component, QTextCodec* codec);

Component textComponent(const QString& text, QTextCodec* codec);
QList<Component> textComponents(const QStringList& texts, QTextCodec* codec);
// Subcomponents without trailing empty ones; a lone first piece is the component's own text.
Component pieceComponent(const QStringList& texts, QTextCodec* codec);
// Components without trailing empty ones.
Repetition componentRepetition(QList<Component> components);
// The same, with a lone component without subcomponents written as the repetition's own text.
Repetition compactRepetition(const QList<Component>& components);

// Records a failed reading with severity error and, when given, the component position; false.
bool failReading(ErrorRecord& error, int code, int component = 0);

// Components kept whole under their 1-based positions.
using KeptComponents = std::map<int, Component>;
// Keeps each component from position first on that has own text or subcomponents.
KeptComponents keepComponents(const QList<Component>& parts, int first);
// Puts kept components at their positions, blank components filling the gaps.
void placeKept(QList<Component>& components, const KeptComponents& kept);

}
