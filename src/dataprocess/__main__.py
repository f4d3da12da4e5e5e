"""python -m dataprocess: the same program as the dataprocess command."""
import sys

from dataprocess.cli import main

sys.exit(main())
