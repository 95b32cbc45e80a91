#!/usr/bin/env bash
# Writes q8ctl's bash completion from what q8ctl itself says, so that a new
# command, option, card family or result code joins it with nothing to edit:
#   commands     the lines under the "... commands:" headings of --help
#   options      the lines under "Options" of --help, with the argument an
#                option takes (-p, --port N), and every --option a command's
#                own help (q8ctl help COMMAND) names
#   arguments    a command's verbs (the lines "COMMAND VERB ..." of its
#                help), the words of its usage line's a|b|c, the names of its
#                tables ('0' eject, ...); results takes the result names
#                (q8ctl results), help the commands, --card the families of
#                "FAMILY is one of ..."
# Usage: completion.sh Q8CTL OUTPUT
set -euo pipefail
program=$1 output=$2

help=$("$program" --help)
words() { tr '\n' ' ' | tr -s ' ' | sed 's/^ //; s/ $//'; }
commands=$(awk '/ commands:/ { inside = 1; next } /^Options/ { inside = 0 }
    inside && /^  [a-z][a-z0-9-]*( |$)/ { print $1 }' <<<"$help" | words)
# SHORT|LONG|ARGUMENT, one option a line (-p, --port N: p|port|N).
option_lines=$(awk '/^Options/ { inside = 1 } inside' <<<"$help" |
    sed -nE 's/^ +(-([a-zA-Z0-9]), )?--([a-z][a-z0-9-]*)( ([A-Z][A-Z]*))?( .*)?$/\2|\3|\5/p')
options=$(awk -F'|' '{ if ($1 != "") print "-" $1; print "--" $2 }' <<<"$option_lines" | words)
# The options that take the next word, and the word's kind: FILE and PATH
# complete as file names, FAMILY as the card families, others not at all.
takes=$(awk -F'|' '$3 != "" { print ($1 != "" ? "-" $1 "|" : "") "--" $2 ") kind=" $3 " ;;" }' \
    <<<"$option_lines")
families=$(tr '\n' ' ' <<<"$help" | tr -s ' ' | grep -oE 'FAMILY is one of [a-z0-9, ]+' |
    sed 's/FAMILY is one of //; s/,//g' | words)
results=$("$program" results | sed -nE 's/^0x[0-9A-Fa-f]+ +(Q8_[A-Z0-9_]+).*/\1/p' | words)
[ -n "$commands" ] && [ -n "$options" ] && [ -n "$families" ] && [ -n "$results" ] || {
    echo "completion.sh: $program --help or results did not say what the completion needs" >&2
    exit 1
}

arguments="" command_options="" own_lines=""
for command in $commands; do
    case $command in
        help) arguments+="        help) words=\$commands ;;"$'\n'; continue ;;
        results) arguments+="        results) words=\$results ;;"$'\n'; continue ;;
    esac
    text=$("$program" help "$command")
    verbs=$( {
        sed -nE "s/^$command ([a-z][a-z0-9-]*)( +[A-Z[]| {2,}|$).*/\\1/p" <<<"$text"
        sed -n '1s/^usage: [^ ]* \[OPTIONS\] [^ ]* //p' <<<"$text" | tr ' ' '\n' | grep '|' |
            tr '|' '\n' | grep -E '^[a-z][a-z0-9-]*$' || true
        grep -oE "'[0-9A-Za-z]' [a-z][a-z0-9-]*[,.]" <<<"$text" | sed "s/^'.' //; s/[,.]$//" || true
    } | awk '!seen[$0]++' | words)
    [ -z "$verbs" ] || arguments+="        $command) words=\"$verbs\" ;;"$'\n'
    own_lines+=$(sed -nE 's/^ +(-([a-zA-Z0-9]), )?--([a-z][a-z0-9-]*)( ([A-Z][A-Z]*))( .*)?$/\2|\3|\5/p' \
        <<<"$text")$'\n'
    own=$( { grep -oE -- '--[a-z][a-z0-9-]+' <<<"$text" || true; } | awk '!seen[$0]++' | words)
    [ -z "$own" ] || command_options+="        $command) own=\"$own\" ;;"$'\n'
done

# The options that take the next word, the commands' own (--image FILE) too.
takes=$(awk -F'|' '$3 != "" && !seen[$2]++ { print "            " ($1 != "" ? "-" $1 "|" : "") "--" $2 ") kind=" $3 " ;;" }' \
    <<<"$option_lines"$'\n'"$own_lines")

cat >"$output.tmp" <<SCRIPT
# bash completion for q8ctl: its commands, options, card families and result
# names, and each command's verbs.  Made from q8ctl's own --help, help
# COMMAND and results by tools/q8ctl/completion.sh when q8ctl is built.

_q8ctl() {
    local cur=\${COMP_WORDS[COMP_CWORD]} prev=\${COMP_WORDS[COMP_CWORD - 1]}
    local commands="$commands"
    local options="$options"
    local families="$families"
    local results="$results"
    local kind="" i w command="" at=0 skip="" words="" own=""
    COMPREPLY=()
    # --name=VALUE arrives as the words --name, = and VALUE.
    if [[ \$cur == = ]]; then
        prev=\${COMP_WORDS[COMP_CWORD - 1]} cur=""
    elif [[ \$prev == = ]] && ((COMP_CWORD >= 2)); then
        prev=\${COMP_WORDS[COMP_CWORD - 2]}
    fi
    case \$prev in
$takes
    esac
    case \$kind in
        "") ;;
        FILE | PATH) mapfile -t COMPREPLY < <(compgen -f -- "\$cur"); return ;;
        FAMILY) mapfile -t COMPREPLY < <(compgen -W "\$families" -- "\$cur"); return ;;
        *) return ;;
    esac
    # The command: the first word that is neither an option nor the argument
    # of one.
    for ((i = 1; i < COMP_CWORD; i++)); do
        w=\${COMP_WORDS[i]}
        if [[ -n \$skip ]]; then
            skip=""
            continue
        fi
        case \$w in
            = | -- | --*=*) ;;
            -*)
                kind=""
                case \$w in
$takes
                esac
                [[ -z \$kind ]] || [[ \${COMP_WORDS[i + 1]:-} == = ]] || skip=1
                ;;
            *) if [[ \${COMP_WORDS[i - 1]} != = ]]; then command=\$w at=\$i; break; fi ;;
        esac
    done
    if [[ -z \$command ]]; then
        [[ \$cur == -* ]] && words=\$options || words=\$commands
        mapfile -t COMPREPLY < <(compgen -W "\$words" -- "\$cur")
        return
    fi
    if [[ \$cur == -* ]]; then
        case \$command in
$command_options
        esac
        mapfile -t COMPREPLY < <(compgen -W "\$options \$own" -- "\$cur")
        return
    fi
    # A command's own words come right after it; results and help take
    # theirs anywhere.
    case \$command in
$arguments
    esac
    if ((COMP_CWORD == at + 1)) || [[ \$command == results || \$command == help ]]; then
        mapfile -t COMPREPLY < <(compgen -W "\$words" -- "\$cur")
    fi
}
complete -F _q8ctl q8ctl
SCRIPT
bash -n "$output.tmp"
mv "$output.tmp" "$output"
