# The adapter's bridge to the system's media service.
#
# On this machine the system is the simulated Mac: a folder named by the
# environment variable MORVEL_MACOS_TOOLS_STATE holding "world.json". Its
# "players" object maps bundle ids to {"state", "title", "artist"} (or to the
# text "not-running" or "error"); the system shows the first player, by bundle
# id, that plays, else the first that is paused. Its "mediaremote-adapter"
# object may force an exit status ("exitStatus") or a delay before answering
# ("delayMs"). Every call is appended to "calls.jsonl" as a JSON array. Without
# the variable nothing is playing and every command is taken.

package MediaRemoteAdapter;

use strict;
use warnings;
use Fcntl qw(O_WRONLY O_CREAT O_APPEND);
use JSON::PP ();
use Time::HiRes ();

use constant TOOL => 'mediaremote-adapter';

sub state_dir {
    my $dir = $ENV{MORVEL_MACOS_TOOLS_STATE};
    return defined $dir && length $dir ? $dir : undef;
}

# The whole world, or an empty one when there is none or it cannot be read.
sub world {
    my $dir = state_dir();
    return {} unless defined $dir;
    open(my $in, '<:raw', "$dir/world.json") or return {};
    local $/;
    my $text = <$in>;
    close $in;
    my $world = eval { JSON::PP->new->utf8->decode($text) };
    return ref $world eq 'HASH' ? $world : {};
}

sub record_call {
    my @call = (TOOL, @_);
    my $dir = state_dir();
    return unless defined $dir;
    my $line = JSON::PP->new->utf8->encode(\@call) . "\n";
    # One write of the whole line with O_APPEND, so calls made at once stay apart.
    sysopen(my $out, "$dir/calls.jsonl", O_WRONLY | O_CREAT | O_APPEND, 0644) or return;
    syswrite $out, $line;
    close $out;
}

# Every command starts here: the call is recorded, then the world's delay and
# forced exit status for the adapter take effect.
sub begin {
    record_call(@_);
    my $settings = world()->{+TOOL};
    return unless ref $settings eq 'HASH';
    my $delay = $settings->{delayMs};
    Time::HiRes::sleep($delay / 1000) if defined $delay && $delay =~ /\A[0-9]+\z/;
    my $status = $settings->{exitStatus};
    exit $status if defined $status && $status =~ /\A-?[0-9]+\z/;
}

sub reachable { return 1 }

sub text_of {
    my ($value) = @_;
    return defined $value && !ref $value ? "$value" : '';
}

# What the system shows: {bundle_id, playing, title, artist}, or undef when
# nothing is playing or paused.
sub now_playing {
    my $players = world()->{players};
    return undef unless ref $players eq 'HASH';
    for my $wanted ('playing', 'paused') {
        for my $id (sort keys %$players) {
            my $player = $players->{$id};
            next unless ref $player eq 'HASH' && text_of($player->{state}) eq $wanted;
            return {
                bundle_id => $id,
                playing   => $wanted eq 'playing',
                title     => text_of($player->{title}),
                artist    => text_of($player->{artist}),
            };
        }
    }
    return undef;
}

# Returns once the world may have changed: when its file's identity, size
# or time of change differ from the last look, which is taken every
# `seconds`. Without a world nothing ever changes, so it never returns: the
# stream waits to be ended.
my $last_look = '';
sub wait_for_change {
    my ($seconds) = @_;
    my $dir = state_dir();
    sleep while !defined $dir;
    while (1) {
        my @seen = Time::HiRes::stat("$dir/world.json");
        my $look = @seen ? join(',', @seen[0, 1, 7, 9, 10]) : 'none';
        if ($look ne $last_look) {
            $last_look = $look;
            return;
        }
        Time::HiRes::sleep($seconds);
    }
}

# Play/pause 2, next track 4, previous track 5; the player in front takes
# them. Other commands are refused.
sub send_command {
    my ($code) = @_;
    return $code == 2 || $code == 4 || $code == 5;
}

1;
