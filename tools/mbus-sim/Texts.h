// Texts of the simulator in English and German, one row per message.
#pragma once

namespace mbussim {

// The order must match the rows of kTexts, because Tx indexes the table by the enumerator's value.
// Count stays last and equals the number of rows.
enum class Text {
    // This row is the complete help text and takes no format arguments.
    Usage,
    CannotOpenFile,
    CannotOpenInclude,
    NotPlainFile,
    IncludeDepth,
    Syntax,
    UnknownKey,
    KeyOutsideMeter,
    BadValue,
    DuplicateKey,
    NoMeters,
    MissingKey,
    BadFrame,
    // This row takes the file, the line, the key, the byte count and the limit, in that order.
    DataTooLong,
    // Like DataTooLong, this takes file, line, key, byte count and limit, but it is worded as a
    // warning.
    DataWillBeCut,
    PtyFailed,
    LinkExists,
    LinkInUse,
    LinkFailed,
    // The meter count comes before the device name.
    Started,
    // From here to Incomplete the rows are short labels without format arguments.
    Master,
    Collision,
    Dropped,
    FaultyFrame,
    Noise,
    Incomplete,
    Stopped,
    Count
};

// One message, with its English and German wording side by side.
struct TextRow {
    const char* en;
    const char* de;
};

// Printf-style formats; the arguments of each row are the same in both languages.
inline constexpr TextRow kTexts[] = {
    {"usage: mbus-sim [--link PATH] [--fast] [--trace] [--lang en|de] METERFILE\n"
     "  --link PATH   keep a symbolic link PATH to the device of the master's side\n"
     "  --fast        no line timing: answers go out at once, unpaced\n"
     "  --trace       print every frame on the bus with a time stamp and its sender\n"
     "  --lang en|de  language of the texts\n",
     "Aufruf: mbus-sim [--link PFAD] [--fast] [--trace] [--lang en|de] ZÄHLERDATEI\n"
     "  --link PFAD   symbolische Verknüpfung PFAD auf das Gerät der Master-Seite\n"
     "  --fast        ohne Leitungs-Zeitverhalten: Antworten sofort und ungetaktet\n"
     "  --trace       jedes Telegramm auf dem Bus mit Zeitstempel und Absender ausgeben\n"
     "  --lang en|de  Sprache der Texte\n"},
    {"%s: cannot open the meter file (%s)", "%s: Zählerdatei kann nicht geöffnet werden (%s)"},
    {"%s:%d: cannot open the included meter file %s (%s)",
     "%s:%d: eingebundene Zählerdatei %s kann nicht geöffnet werden (%s)"},
    {"not a plain file of at most 1 MiB", "keine gewöhnliche Datei von höchstens 1 MiB"},
    {"%s:%d: includes nested too deeply", "%s:%d: Einbindungen zu tief verschachtelt"},
    {"%s:%d: expected \"[name]\" or \"key = value\"",
     "%s:%d: \"[Name]\" oder \"Schlüssel = Wert\" erwartet"},
    {"%s:%d: unknown key \"%s\"", "%s:%d: unbekannter Schlüssel \"%s\""},
    {"%s:%d: key \"%s\" outside a meter section",
     "%s:%d: Schlüssel \"%s\" außerhalb eines Zählerabschnitts"},
    {"%s:%d: bad value for \"%s\": %s", "%s:%d: ungültiger Wert für \"%s\": %s"},
    {"%s:%d: key \"%s\" given twice", "%s:%d: Schlüssel \"%s\" doppelt angegeben"},
    {"%s: no meters defined", "%s: keine Zähler definiert"},
    {"%s:%d: meter \"%s\" lacks \"%s\"", "%s:%d: Zähler \"%s\" fehlt \"%s\""},
    {"%s:%d: \"%s\" is not a valid RSP_UD long frame with CI 72h or 76h: %s",
     "%s:%d: \"%s\" ist kein gültiger RSP_UD-Langsatz mit CI 72h oder 76h: %s"},
    {"%s:%d: \"%s\" has %d bytes, at most %d fit",
     "%s:%d: \"%s\" hat %d Bytes, höchstens %d passen"},
    {"%s:%d: warning: \"%s\" has %d bytes; answers are cut to %d data bytes",
     "%s:%d: Warnung: \"%s\" hat %d Bytes; Antworten werden auf %d Datenbytes gekürzt"},
    {"cannot open a pseudo-terminal: %s", "Pseudo-Terminal kann nicht geöffnet werden: %s"},
    {"link %s: exists and is not a link to a pseudo-terminal; not replaced",
     "Verknüpfung %s: existiert und ist keine Verknüpfung auf ein Pseudo-Terminal; nicht ersetzt"},
    {"link %s: in use by the running mbus-sim on %s (process %d); not replaced",
     "Verknüpfung %s: vom laufenden mbus-sim an %s belegt (Prozess %d); nicht ersetzt"},
    {"link %s: cannot be made: %s", "Verknüpfung %s: kann nicht angelegt werden: %s"},
    {"mbus-sim: %d meters on %s", "mbus-sim: %d Zähler an %s"},
    {"master", "Master"},
    {"collision", "Kollision"},
    {"answer dropped", "Antwort unterdrückt"},
    {"faulty frame, ignored", "fehlerhaftes Telegramm, ignoriert"},
    {"not a frame, ignored", "kein Telegramm, ignoriert"},
    {"incomplete frame, ignored", "unvollständiges Telegramm, ignoriert"},
    {"mbus-sim: stopped", "mbus-sim: beendet"},
};
// Breaks the build when a row or an enumerator is added alone. It checks only the count, not
// whether the rows are in the right order.
static_assert(sizeof kTexts / sizeof kTexts[0] == static_cast<int>(Text::Count));

inline const char* Tx(Text t, int lang) {
    // The enumerator's value is the row index, so an out-of-range value would read past the table.
    const TextRow& row = kTexts[static_cast<int>(t)];
    // Any lang other than 1, for example 0 or 2, gives English.
    return lang == 1 ? row.de : row.en;
}

} // namespace mbussim
