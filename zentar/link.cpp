/*
 * Runs one exchange with the register, from the opening ENQ to the closing EOT. iTransfer opens
 * the dialogue, then hands over to iReceiveFrames or iSendFrames, which leave the record work to
 * conv_a.cpp. Everything goes through vSend, which doubles DLEs, and vReceive, which removes them;
 * both use bDLE, so the two directions agree on where doubling applies. Errors are kept in the
 * shared iError, which must not be negative on entry, or the first wait for an answer ends at
 * once.
 */
#include "link.h"

#include <cstring>

#include "console.h"
#include "conv_a.h"
#include "cp852.h"
#include "dos.h"
#include "runframe.h"
#include "rmcom.h"

std::int16_t iReceived = 0;
std::int16_t iDoubled = 0;

namespace {

// Field templates of the framed messages: '*' framing, J the letter, the
// others data.
constexpr char kTemplate20[] = "**JIIIIIIINNNNNNN***";
constexpr char kTemplate32[] = "**JIIIIIIITTTTTTTTTTTTTTNNNNN***";
// One place longer than kTemplate32: an article sent has a mark byte after the letter, an article
// received has none.
constexpr char kTemplate33[] = "**JDIIIIIIITTTTTTTTTTTTTTNNNNN***";

// The difference has to exceed this: with the last byte at second 100, second 103 still waits and
// 104 gives up.
constexpr int kSilence = 3;  // seconds past the last byte: the answer is over
// A register that answers nothing but "wait" for this long (seconds) has
// not answered: the step ends as if it had stayed silent.
constexpr std::time_t kWaitAnswerTotal = 60;

// When the wait answers in a row began (0: the last answer was none).
std::time_t tWaitSince = 0;

// Notes an answer of this kind; 1 once wait answers in a row have lasted
// past their total time.
std::int16_t bWaitedTooLong(std::int16_t kind) {
    if (kind != kAnswerWait) {
        tWaitSince = 0;
        return 0;
    }
    const std::time_t now = dos::time();
    if (tWaitSince == 0) tWaitSince = now;
    return now - tWaitSince > kWaitAnswerTotal;
}

// Two buffers, because vReceive clears the one it fills and iWaitForAck may have to resend the
// frame in the other. Both need kFrameMax bytes whatever the message length.
std::uint8_t uFrame[kFrameMax];
std::uint8_t uAnswer[kFrameMax];

std::int16_t iWriteStatusOk() {
    if (!bWriteLine(iStatHandle, "<OPERACJA OK>", 13)) {
        iError = kErrWrite;
        return kErrWrite;
    }
    return 0;
}

std::int16_t iLinkTest(char cLetter) {
    const std::uint8_t enq = ENQ;
    const std::uint8_t eot = EOT;
    if (iWaitForAck(&enq, 1, "\x06")) return iError;
    cStartMessage(' ', 'B', uFrame);
    if (iWaitForAck(uFrame, kStartLen, "\x06")) return iError;
    vSend(&eot, 1);
    // Up to two answer bytes are taken after the EOT, and their values are not examined.
    vReceive(uAnswer, 1);
    vReceive(uAnswer, 1);
    putstr("Komunikacja jest! Naciśnij dowolny klawisz..."_cp, 0);
    if (cLetter == ' ') dos::getch();
    if (iError < 0) return iError;
    return iWriteStatusOk();
}

std::int16_t iReceiveFrames(char cDigit, char cLetter) {
    const std::uint8_t ack = ACK;
    const std::uint8_t eot = EOT;
    const std::int16_t length = iDataLen(cDigit, cLetter);
    // EOT is repeated until the register answers ENQ, after which it sends the frames and the PC
    // acknowledges.
    if (iWaitForAck(&eot, 1, "\x05")) return iError;
    long bad = 0;
    long frames = 0;
    std::int16_t kind = 0;
    bool endless = false;
    do {
        vSend(&ack, 1);
        if (iError < 0) return iError;
        vReceive(uFrame, length);
        if (iError < 0) return iError;
        bAfterGet(uFrame, cLetter);
        if (iError < 0) return iError;  // the record could not be written
        if (iOnBadAnswer(uFrame, &kind)) return iError;
        // Counts empty, NAK and wait answers in a row; any other answer starts the count again.
        if (kind != kAnswerOther) ++bad;
        else bad = 0;
        endless = ++frames >= kReadFramesMax || bWaitedTooLong(kind);
    } while (uFrame[0] != EOT && bad <= iRepeatMax && !endless);
    // Only EOT is a proper end. Records already stored stay in the file even when the pass fails
    // here.
    if (uFrame[0] != EOT || bBadFrame) {
        iError = kErrAnswer;
        return iError;
    }
    iError = 0;
    return iWriteStatusOk();
}

std::int16_t iSendFrames(char cDigit, char cLetter) {
    const std::uint8_t eot = EOT;
    const std::int16_t length = iDataLen(cDigit, cLetter);
    while (bPrepareSend(cLetter, uFrame)) {
        if (iWaitForAck(uFrame, length, "\x06")) return iError;
        // After the ACK and before the next bPrepareSend, which overwrites the code kept for the
        // status line.
        bAfterSend(cLetter);
        if (iError < 0) return iError;  // status.dat could not be written
    }
    vSend(&eot, 1);
    iError = 0;
    return 0;
}

}  // namespace

std::int16_t iTransfer(char cDigit, char cLetter) {
    bBadFrame = 0;
    if (cDigit == ' ') return iLinkTest(cLetter);
    const std::uint8_t enq = ENQ;
    // bSetError reads level 0 as a register that never answered and clears bContinue, so the level
    // may rise only after the ACK.
    iLevel = 0;
    if (iWaitForAck(&enq, 1, "\x06")) return iError;
    iLevel = 2;
    cStartMessage(cDigit, cLetter, uFrame);
    if (iWaitForAck(uFrame, kStartLen, "\x06")) return iError;
    iLevel = 3;
    if (cDigit == '0') return iReceiveFrames(cDigit, cLetter);
    return iSendFrames(cDigit, cLetter);
}

char cStartMessage(char cDigit, char cLetter, std::uint8_t* buffer) {
    char letter = 'B';
    if (cDigit == ' ') letter = 'B';
    else if (cLetter == 'U') letter = cDigit == '0' ? 'D' : 'C';
    else if (cLetter == 'C') letter = 'E';
    else if (cLetter == 'A') letter = cDigit == '0' ? 'B' : 'A';
    std::memset(buffer, 0, kFrameMax);
    buffer[0] = DLE;
    buffer[1] = STX;
    buffer[2] = static_cast<std::uint8_t>(letter);
    buffer[3] = DLE;
    buffer[4] = ETX;
    // Covers letter, DLE and ETX: for 'B' that is 0x42 ^ 0x10 ^ 0x03 = 0x51.
    buffer[5] = cLRC(buffer + 2, 3);
    return letter;
}

// Sends the message until the first byte of `expected` comes back. With iRepeatMax at 3 it takes
// four answers at most, silence and waits included, then sets kErrNoAnswer.
std::int16_t iWaitForAck(const std::uint8_t* message, std::int16_t length, const char* expected) {
    long tries = 0;
    std::int16_t kind = kAnswerOther;
    tWaitSince = 0;
    for (;;) {
        if (tries > 0) putstr("Powtórzenie"_cp, 0);
        // After a wait answer iOnBadAnswer has already sent ENQ, so the message itself is not
        // repeated.
        if (kind != kAnswerWait) vSend(message, length);
        vReceive(uAnswer, 1);
        if (iError < 0) return iError;
        iOnBadAnswer(uAnswer, &kind);
        if (iError < 0) return iError;
        ++tries;
        if (uAnswer[0] == static_cast<std::uint8_t>(expected[0])) return 0;
        if (tries > iRepeatMax || bWaitedTooLong(kind)) break;
    }
    iError = kErrNoAnswer;
    return iError;
}

// Classifies the first byte and, for a wait answer, also sends ENQ. Silence shows as 0 because
// vReceive clears the buffer.
std::int16_t iOnBadAnswer(const std::uint8_t* answer, std::int16_t* kind) {
    *kind = kAnswerOther;
    if (answer[0] == 0) *kind = kAnswerEmpty;
    if (answer[0] == NAK) *kind = kAnswerNak;
    if (answer[0] == WAIT) {
        *kind = kAnswerWait;
        const std::uint8_t enq = ENQ;
        vSend(&enq, 1);
    }
    return iError < 0 ? iError : 0;
}

std::int16_t iLineBytes(const std::uint8_t* bytes, std::int16_t count, std::uint8_t* line,
                        std::uint8_t* escape) {
    std::int16_t n = 0;
    std::uint8_t flip = 0;
    for (std::int16_t p = 0; p < count; ++p) {
        std::uint8_t byte = bytes[p];
        if (p == count - 1) byte ^= flip;  // the LRC covers the doubling DLEs
        line[n] = byte;
        escape[n++] = 0;
        // Asks about the original byte, not the flipped one. In a framed message the LRC's place
        // is framing, so an LRC of 0x10 is not doubled.
        if (bDLE(count, p, bytes[p])) {
            line[n] = DLE;
            escape[n++] = 1;
            flip ^= DLE;
        }
    }
    return n;
}

void vSend(const std::uint8_t* bytes, std::int16_t count) {
    std::uint8_t line[2 * kFrameMax];
    std::uint8_t escape[2 * kFrameMax];
    if (count > kFrameMax) count = kFrameMax;
    const std::int16_t n = iLineBytes(bytes, count, line, escape);
    dos::printf("\nPC : ");
    putstat(1);
    dos::delay(static_cast<std::uint16_t>(iShortDelay));
    for (std::int16_t i = 0; i < n; ++i) {
        if (!bSendChar(line[i])) {
            iComError(kErrSend);
            return;
        }
        dos::printf(escape[i] ? "E:%c " : "%c ", line[i]);
    }
}

// The first DLE of a pair is dropped and the byte after it stored untested, so 0x10 0x10 leaves
// one 0x10 and adds one to `doubled`. The position moves only for stored bytes, which keeps it in
// step with the templates.
std::int16_t bTakeByte(ReceiveState& state, std::uint8_t byte, bool* dropped) {
    if (state.escape || !bDLE(state.count, state.stored, byte)) {
        *dropped = false;
        state.escape = false;
        if (state.stored < kFrameMax) state.buffer[state.stored++] = byte;
        if (state.stored == 1 && byte == EOT) return 1;
        return state.stored >= state.count || state.stored >= kFrameMax;
    }
    *dropped = true;
    state.escape = true;
    ++state.doubled;
    return 0;
}

// Returns on a complete answer, a lost line or silence. The silence limit restarts with each byte,
// so it bounds the gaps and not the whole answer.
void vReceive(std::uint8_t* buffer, std::int16_t count) {
    std::memset(buffer, 0, kFrameMax);
    ReceiveState state{buffer, count};
    dos::printf("\nECR: ");
    std::time_t last = dos::time();
    for (;;) {
        putstat(0);
        std::uint8_t byte = 0;
        if (bGetChar(&byte)) {
            last = dos::time();
            bool dropped = false;
            const std::int16_t done = bTakeByte(state, byte, &dropped);
            dos::printf(dropped ? "E:%c " : "%c ", byte);
            if (done) break;
        } else if (bLineLost()) {
            iComError(kErrSend);  // as the next send would fail
            break;
        } else if (dos::time() - last > kSilence) {
            iComError(kErrNoAnswer);  // silence alone is no error
            break;
        } else {
            dos::idle();
        }
    }
    // Set on every way out, so a frame cut short shows a count below its length and fails
    // bFrameIntact.
    iReceived = state.stored;
    iDoubled = state.doubled;
}

std::uint8_t cLRC(const std::uint8_t* bytes, std::int16_t count) {
    std::uint8_t lrc = 0;
    for (std::int16_t i = 0; i < count; ++i) lrc ^= bytes[i];
    return lrc;
}

std::int16_t iDataLen(char cDigit, char cLetter) {
    switch (cLetter) {
    case 'U': return cDigit == '0' ? 32 : 33;
    case 'C': return 20;
    case 'A': return kFrameMax;
    case 'T': return 1;
    default: return 0;
    }
}

// `position` counts bytes without doubling DLEs. The range test also keeps the template index in
// bounds. Lengths without a case, such as the six-byte opening message, are never doubled.
std::int16_t bDLE(std::int16_t length, std::int16_t position, std::uint8_t byte) {
    if (byte != DLE || position < 0 || position >= length) return 0;
    switch (length) {
    case 1: return 1;
    case 20: return kTemplate20[position] != '*';
    case 32: return kTemplate32[position] != '*';
    case 33: return kTemplate33[position] != '*';
    // Two framing bytes in front and three behind leave places 2 to 210 open to doubling.
    case kFrameMax: return position >= 2 && position < kFrameMax - 3;
    default: return 0;
    }
}

// kErrNoAnswer leaves iError alone, so the caller can try again; any other code is stored and ends
// the step.
std::int16_t iComError(std::int16_t code) {
    if (code == kErrNoAnswer) return 1;
    iError = code;
    return -1;
}
