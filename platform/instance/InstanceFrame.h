#pragma once

#include <QByteArray>

// One message on the instance socket: a 4-byte big-endian length, then that many bytes. encode()
// writes one; an InstanceFrame object reads one as its bytes arrive and refuses a declared length
// over its limit as soon as the prefix is in, before any of the body is read.
class InstanceFrame {
public:
    enum class State { Incomplete, Complete, TooLarge };

    static constexpr qsizetype prefixSize = 4;

    static QByteArray encode(const QByteArray& payload);

    explicit InstanceFrame(quint32 limit) : m_limit(limit) {}

    // Takes bytes as they arrived. Bytes past the end of the frame are only counted, and nothing is
    // kept once the frame is too large.
    State append(const QByteArray& bytes);

    quint32 limit() const { return m_limit; }
    State state() const { return m_state; }
    // The length the prefix announced; 0 until the prefix is complete.
    quint32 declaredLength() const { return m_declared; }
    // Body bytes received so far (at most the declared length).
    qsizetype bodyReceived() const;
    bool prefixComplete() const { return m_buffer.size() >= prefixSize || m_state == State::TooLarge; }
    // The body, once Complete.
    QByteArray payload() const;
    qsizetype trailingBytes() const { return m_trailing; }

private:
    quint32 m_limit;
    quint32 m_declared = 0;
    QByteArray m_buffer;
    qsizetype m_trailing = 0;
    State m_state = State::Incomplete;
};
