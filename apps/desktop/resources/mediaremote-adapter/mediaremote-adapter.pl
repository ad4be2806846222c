#!/usr/bin/perl
# The now-playing adapter: reports what the system is playing as JSON lines,
# sends media commands to the player in front, and runs the check of its test
# client. The framework folder holds the module that talks to the system.
#
#   mediaremote-adapter.pl FRAMEWORK stream [--no-diff] [--no-artwork] [--allow-missing-title]
#   mediaremote-adapter.pl FRAMEWORK send COMMAND
#   mediaremote-adapter.pl FRAMEWORK TEST_CLIENT test
#
# stream prints one line {"type":"data","diff":false,"payload":{...}} at once
# and another whenever the payload changes, until it is ended; the payload is
# empty while nothing is playing. The system is asked again only when it may
# have changed. Every line holds the whole payload, so
# --no-diff is the only mode there is. The adapter never sends artwork.
#
# Exit status: 0 done; 1 the system refused or could not be reached; 2 usage.

use strict;
use warnings;
use JSON::PP ();
use Time::HiRes ();

use constant POLL_SECONDS => 0.1;

sub usage {
    print STDERR "usage: mediaremote-adapter.pl FRAMEWORK (stream [options] | send COMMAND | TEST_CLIENT test)\n";
    exit 2;
}

my ($framework, @rest) = @ARGV;
usage() unless defined $framework && @rest;
require "$framework/MediaRemoteAdapter.pm";

if (@rest == 2 && $rest[1] eq 'test') {
    my $client = $rest[0];
    exec { $client } $client, $framework, 'test'
        or do { print STDERR "cannot run $client: $!\n"; exit 1 };
}

my $command = shift @rest;
if ($command eq 'send') {
    usage() unless @rest == 1 && $rest[0] =~ /\A[0-9]+\z/;
    MediaRemoteAdapter::begin('send', @rest);
    exit(MediaRemoteAdapter::send_command($rest[0]) ? 0 : 1);
}
usage() unless $command eq 'stream';

my %options = map { $_ => 0 } qw(--no-diff --no-artwork --allow-missing-title);
for my $option (@rest) {
    usage() unless exists $options{$option};
    $options{$option} = 1;
}
MediaRemoteAdapter::begin('stream', @rest);

my $json = JSON::PP->new->utf8->canonical;
$| = 1;
my $last = '';
while (1) {
    my $item = MediaRemoteAdapter::now_playing();
    my %payload;
    if ($item && (length $item->{title} || $options{'--allow-missing-title'})) {
        $payload{bundleIdentifier} = $item->{bundle_id};
        $payload{playing} = $item->{playing} ? JSON::PP::true : JSON::PP::false;
        $payload{title} = $item->{title} if length $item->{title};
        $payload{artist} = $item->{artist} if length $item->{artist};
    }
    my $line = $json->encode({type => 'data', diff => JSON::PP::false, payload => \%payload});
    if ($line ne $last) {
        print $line, "\n";
        $last = $line;
    }
    MediaRemoteAdapter::wait_for_change(POLL_SECONDS);
}
