// A block written as pieces arrives as the pieces joined: through sends that stop anywhere, through the
// socket after octets the write buffer held, and through a handler that sends record by record (TLS).
#include "kezSocket_Errors.h"
#include "kezSocket_IOHandler.h"
#include "kezSocket_PiecesCursor.h"

#include <gtest/gtest.h>

#include <array>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace kez;

namespace {

// Pieces over one source, empty ones among them, and what they join to.
struct TPieces {
    // Backing store for every piece: each view points into its own slot of aLargest octets here,
    // so Source must outlive Views.
    TBytes Source;
    std::vector<TBytesView> Views;
    TBytes Joined;

    // Source holds aCount slots of aLargest octets, and octet i is i*7 mod 251, so neighbouring
    // octets differ and a shifted or reordered octet shows up in the comparison.
    TPieces(size_t aCount, size_t aLargest) : Source(aCount * aLargest) {
        for (size_t i = 0; i < Source.size(); ++i)
            Source[i] = static_cast<uint8_t>(i * 7 % 251);
        for (size_t i = 0; i < aCount; ++i) {
            // Every fifth piece (i = 0, 5, 10, ...) is empty, and the rest take (i*997) mod
            // aLargest octets; with aLargest 50, piece 1 is 997 mod 50 = 47 octets and piece 2 is
            // 1994 mod 50 = 44.
            const size_t size = i % 5 == 0 ? 0 : (i * 997) % aLargest;
            // The size is always below aLargest, so the piece stays inside slot i and no two
            // pieces overlap.
            const TBytesView view = TBytesView(Source).subspan(i * aLargest, size);
            Views.push_back(view);
            // Joined is the concatenation that every writer under test must reproduce octet for
            // octet.
            Joined.insert(Joined.end(), view.begin(), view.end());
        }
    }
};

TEST(GatheredWrite, EverySendTakesUpWhereTheLastStopped) {
    const TPieces pieces(40, 50);
    struct TCase {
        size_t Taken; // the most the kernel takes of one send
        size_t Room;  // pieces one send describes at most
        size_t Limit; // octets one send describes at most
    };
    // Taken falls below, at and above the 50-octet slot so sends stop inside pieces and at their
    // edges; a Limit of 1 forces one octet per send, and the last case lets one send take
    // everything.
    const TCase cases[] = {{1, 3, 1000},    {7, 3, 1000},   {49, 2, 1000},
                           {50, 1, 1000},   {51, 4, 1000},  {1000, 3, 1000},
                           {1000, 256, 60}, {1000, 256, 1}, {100000, 256, 100000}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.Taken << " taken, " << c.Room << " pieces, " << c.Limit << " octets per send");
        TBytes sent;
        size_t sends = 0;
        // The vector's size is the room Fill gets, so it can describe at most c.Room entries per
        // send.
        std::vector<iovec> vector(c.Room);
        for (TkezPiecesCursor cursor(pieces.Views); !cursor.Done(); ++sends) {
            // A send that takes at least one octet can happen at most Joined.size() times, so
            // reaching that count means the cursor has stopped making progress.
            ASSERT_LT(sends, pieces.Joined.size() + 1) << "no progress";
            bool more = false;
            const size_t count = cursor.Fill(vector, c.Limit, more);
            // A cursor that is not Done must always describe at least one entry, or the loop would
            // spin without sending.
            ASSERT_GT(count, 0u);
            size_t described = 0;
            for (size_t i = 0; i < count; ++i)
                described += vector[i].iov_len;
            EXPECT_LE(described, c.Limit);
            // More is announced exactly while octets remain beyond this send.
            EXPECT_EQ(more, sent.size() + described < pieces.Joined.size());
            size_t taken = 0;
            // Copies only the first Taken octets across the described entries, as a short gathered
            // send would, which may stop inside an entry.
            for (size_t i = 0; i < count && taken < c.Taken; ++i) {
                const size_t n = std::min(vector[i].iov_len, c.Taken - taken);
                const auto* base = static_cast<const uint8_t*>(vector[i].iov_base);
                sent.insert(sent.end(), base, base + n);
                taken += n;
            }
            // Advancing by exactly what was taken makes the next Fill resume mid-piece at the
            // first octet not yet sent.
            cursor.Advance(taken);
        }
        EXPECT_TRUE(sent == pieces.Joined);
    }
}

TEST(GatheredWrite, PiecesFollowTheBufferedOctetsThroughTheSocket) {
    // More pieces than one send takes.
    const TPieces pieces(700, 3000);
    int ends[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    TBytes received;
    // The reader drains its end until read returns 0, which happens once the handler closes its
    // end, or until an error occurs.
    std::thread reader([&] {
        uint8_t buffer[4096];
        for (ssize_t n; (n = ::read(ends[1], buffer, sizeof buffer)) > 0;)
            received.insert(received.end(), buffer, buffer + n);
    });
    const TBytes head = {'h', 'e', 'a', 'd'};
    {
        TkezIOHandlerSocket handler;
        handler.Open(ends[0], "pair", 0);
        try {
            // The head goes into the write buffer first, and the pieces must leave after it in
            // order.
            handler.WriteBufferOpen();
            handler.Write(TBytesView(head));
            handler.Write(TBytesPieces(pieces.Views));
            handler.WriteBufferClose();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        handler.Close();
    }
    reader.join();
    ::close(ends[1]);
    TBytes expected = head;
    expected.insert(expected.end(), pieces.Joined.begin(), pieces.Joined.end());
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

// A handler that sends through SendRaw, as a TLS session does, and records each send.
class TRecordingSendHandler : public TkezIOHandlerSocket {
public:
    // At is where the send read from, which tells whether it went out of a piece's own memory or
    // out of a copy.
    struct TSend {
        const uint8_t* At;
        TBytes Octets;
    };
    std::vector<TSend> Sends;

protected:
    // Captures each send instead of writing it to the socket, so nothing reaches the other end of
    // the pair.
    void SendRaw(const uint8_t* aBuffer, size_t aSize) override {
        Sends.push_back({aBuffer, TBytes(aBuffer, aBuffer + aSize)});
    }
    bool GathersWrites() const override { return false; }
};

TEST(GatheredWrite, WithoutGatheredSendsPiecesLeaveInWholeRecordsAndLargeOnesUncopied) {
    constexpr size_t Record = 16384;
    struct TCase {
        std::vector<size_t> Sizes;
        bool Uncopied; // whether some send goes out from a piece's own octets
    };
    // The first case totals 3107 octets, less than one record, and expects every send to be a
    // copy. The others include pieces of 100000, 40000 and 16385 octets, and 16383+1 fills one
    // record exactly.
    const TCase cases[] = {{{7, 100, 3000}, false},
                           {{7, 11, 1, 100000, 5, 16384, 3, 40000, 0, 20}, true},
                           {{16383, 1, 16385}, true}};
    for (const TCase& c : cases) {
        const std::vector<size_t>& sizes = c.Sizes;
        TBytes source;
        for (size_t size : sizes)
            for (size_t i = 0; i < size; ++i)
                source.push_back(static_cast<uint8_t>((source.size() * 7) % 251));
        std::vector<TBytesView> views;
        // at advances by each size, so the views tile the source end to end in order, the
        // zero-size piece included.
        for (size_t at = 0, i = 0; i < sizes.size(); at += sizes[i++])
            views.push_back(TBytesView(source).subspan(at, sizes[i]));
        SCOPED_TRACE(testing::Message() << views.size() << " pieces of " << source.size() << " octets");
        int ends[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        TRecordingSendHandler handler;
        handler.Open(ends[0], "pair", 0);
        handler.Write(TBytesPieces(views));
        TBytes joined;
        bool uncopied = false;
        for (size_t i = 0; i < handler.Sends.size(); ++i) {
            const TRecordingSendHandler::TSend& send = handler.Sends[i];
            joined.insert(joined.end(), send.Octets.begin(), send.Octets.end());
            // Every send but the last is whole records: the records one send of the pieces joined makes.
            if (i + 1 < handler.Sends.size()) {
                EXPECT_EQ(send.Octets.size() % Record, 0u) << i;
            }
            // An address inside the source's range means that send read a piece directly instead
            // of a copied buffer.
            uncopied = uncopied || (send.At >= source.data() && send.At < source.data() + source.size());
        }
        EXPECT_TRUE(joined == source);
        EXPECT_EQ(uncopied, c.Uncopied);
        handler.Close();
        ::close(ends[1]);
    }
}

// The peer end is closed before anything is written, so the 200000 octets have no reader and the
// write has to fail.
TEST(GatheredWrite, AGoneOrClosedSocketRaisesInsteadOfSending) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    TkezIOHandlerSocket handler;
    handler.Open(ends[0], "pair", 0);
    ::close(ends[1]);
    const TBytes octets(100000, 1);
    const std::array<TBytesView, 2> pieces = {TBytesView(octets), TBytesView(octets)};
    EXPECT_THROW(handler.Write(TBytesPieces(pieces)), EkezSocketError);
    handler.Close();
    // After Close, writing reports the closed socket with its own error type rather than trying to
    // send.
    EXPECT_THROW(handler.Write(TBytesPieces(pieces)), EkezClosedSocket);
}

} // namespace
